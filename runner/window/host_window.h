#pragma once

#include <QLibrary>
#include <QQmlEngine>
#include <memory>

#include "runner/host/host.h"
#include "runner/host/method_messenger.h"
#include "runner/host/plugin_registry.h"
#include "runner/window/engine_project.h"
#include "runner/window/sys_info_channel.h"
#include "runner/window/termination_relay.h"
#include "runner/window/win32_window.h"

namespace nerovik::runner {

// The window that hosts the QML engine and runs the application loaded from the project.
class HostWindow : public Win32Window, private host::Host {
 public:
  explicit HostWindow(EngineProject project,
                      std::unique_ptr<platform::instance::RunningInstance> runningInstance = {});
  ~HostWindow() override;

  // Registration order of the plug-ins, once the window is created.
  const std::vector<std::string>& RegisteredPlugins() const;

 protected:
  bool HandleWindowMessage(QEvent* event) override;
  bool OnWindowCreated() override;
  void OnWindowDestroyed() override;

 private:
  // The "view controller": the engine, the loaded application and what hangs on them.
  struct ViewController {
    QQmlEngine engine;
    QLibrary application;
    host::AppEntryPoint entryPoint = nullptr;
    host::MethodMessenger messenger;
    std::unique_ptr<host::PluginRegistry> plugins;
  };

  const std::vector<std::string>& Arguments() const override;
  QQmlEngine& Engine() override;
  QQuickWindow& Window() override;
  host::MethodMessenger& Messenger() override;
  void SetContent(QQuickItem* item) override;
  void SetSystemProxyPort(std::uint16_t port) override;

  EngineProject project_;
  std::unique_ptr<ViewController> viewController_;
  std::unique_ptr<SysInfoChannel> sysInfoChannel_;
  std::unique_ptr<TerminationRelay> terminationRelay_;
  std::uint16_t systemProxyPort_ = 0;
};

}  // namespace nerovik::runner

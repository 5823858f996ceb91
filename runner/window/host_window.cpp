#include "runner/window/host_window.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QTimer>
#include <cstdio>

#include "platform/gpu_info/gpu_info.h"
#include "platform/loopback_proxy/loopback_proxy.h"
#include "runner/window/runner_plugins.h"

namespace nerovik::runner {

HostWindow::HostWindow(EngineProject project,
                       std::unique_ptr<platform::instance::RunningInstance> runningInstance)
    : Win32Window(std::move(runningInstance)), project_(std::move(project)) {}

HostWindow::~HostWindow() {
  TearDown();
}

const std::vector<std::string>& HostWindow::RegisteredPlugins() const {
  static const std::vector<std::string> none;
  return viewController_ ? viewController_->plugins->RegisteredNames() : none;
}

bool HostWindow::OnWindowCreated() {
  if (!Win32Window::OnWindowCreated()) return false;

  auto controller = std::make_unique<ViewController>();
  controller->engine.addImportPath(QString::fromStdString(project_.assetsFolder));
  controller->application.setFileName(QString::fromStdString(project_.applicationFile));
  controller->entryPoint = reinterpret_cast<host::AppEntryPoint>(
      controller->application.resolve(host::kAppEntryPointName));
  if (controller->entryPoint == nullptr) {
    std::fprintf(stderr, "cannot load the application: %s\n",
                 controller->application.errorString().toLocal8Bit().constData());
    return false;
  }
  controller->plugins = std::make_unique<host::PluginRegistry>(controller->messenger);
  viewController_ = std::move(controller);

  RegisterRunnerPlugins(*viewController_->plugins);
  sysInfoChannel_ = std::make_unique<SysInfoChannel>(viewController_->messenger,
                                                     platform::gpu_info::PrimaryGpuName);
  terminationRelay_ = std::make_unique<TerminationRelay>(viewController_->messenger);
  // The session's end turns off a system proxy left pointing at the core (the session may not
  // wait for the application's own exit), and asks the application to end.
  QObject::connect(qGuiApp, &QGuiApplication::commitDataRequest, WindowHandle(),
                   [this](QSessionManager&) {
                     platform::loopback_proxy::ResetLoopbackProxy(systemProxyPort_);
                     terminationRelay_->RequestTermination();
                   });
  WindowHandle()->update();

  // The application starts from the event loop, as an engine runs its entry point after start.
  QTimer::singleShot(0, WindowHandle(), [this] {
    if (viewController_) viewController_->entryPoint(*this);
  });
  return true;
}

void HostWindow::OnWindowDestroyed() {
  terminationRelay_.reset();
  sysInfoChannel_.reset();
  viewController_.reset();
}

bool HostWindow::HandleWindowMessage(QEvent* event) {
  return Win32Window::HandleWindowMessage(event);
}

const std::vector<std::string>& HostWindow::Arguments() const {
  return project_.entryPointArguments;
}
QQmlEngine& HostWindow::Engine() {
  return viewController_->engine;
}
QQuickWindow& HostWindow::Window() {
  return *WindowHandle();
}
host::MethodMessenger& HostWindow::Messenger() {
  return viewController_->messenger;
}
void HostWindow::SetContent(QQuickItem* item) {
  AttachContent(item);
}
void HostWindow::SetSystemProxyPort(std::uint16_t port) {
  systemProxyPort_ = port;
}

}  // namespace nerovik::runner

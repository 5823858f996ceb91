#pragma once

#include <qcoro/qcorotask.h>
#include <functional>
#include <string>

namespace nerovik::desktop {

class MainWindow;

// The start of the running app once its window and state exist: the window shown or kept hidden
// (`silentLaunch`), the core initialised, the connection restored (on when it was running, else
// as `autoRun` says), the interface made ready, autostart brought in line with its setting.
// A failing step is logged and the start goes on; the interface always becomes ready.
class AppStartup {
 public:
  struct Parts {
    MainWindow& window;
    std::function<bool()> silentLaunch;
    std::function<bool()> autoRun;
    // The connection was running before (a restart of the interface, not of the process).
    std::function<bool()> wasRunning;
    std::function<QCoro::Task<>()> initCore;
    std::function<QCoro::Task<>(bool running)> updateRunningState;
    std::function<void()> setReady;
    // Not awaited; its answer does not matter here. None: no autostart on this desktop.
    std::function<void()> applyAutostart;
    std::function<void(const std::string&)> log;
  };

  explicit AppStartup(Parts parts) : parts_(std::move(parts)) {}

  QCoro::Task<> run();

 private:
  QCoro::Task<> restoreRunningState();

  Parts parts_;
};

}  // namespace nerovik::desktop

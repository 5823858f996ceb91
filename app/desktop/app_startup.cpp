/*
 * Runs the start as one coroutine: the window first, then the core, then the connection. Each
 * awaited step has its own try block, so an exception from one does not keep the next from
 * running.
 */
#include "app/desktop/app_startup.h"

#include <exception>

#include "app/desktop/main_window.h"

namespace nerovik::desktop {

QCoro::Task<> AppStartup::run() {
  if (parts_.silentLaunch())
    parts_.window.hide();
  else
    parts_.window.show();

  try {
    auto init = parts_.initCore();
    co_await std::move(init);
  } catch (const std::exception& error) {
    parts_.log("init core failed: " + std::string(error.what()));
  }
  try {
    auto restore = restoreRunningState();
    co_await std::move(restore);
  } catch (const std::exception& error) {
    parts_.log("init status failed: " + std::string(error.what()));
  }
  parts_.setReady();
  if (parts_.applyAutostart) parts_.applyAutostart();
}

QCoro::Task<> AppStartup::restoreRunningState() {
  // A connection that was already running wins: `autoRun` is asked only when `wasRunning` answers
  // false.
  const bool running = parts_.wasRunning() || parts_.autoRun();
  auto update = parts_.updateRunningState(running);
  co_await std::move(update);
}

}  // namespace nerovik::desktop

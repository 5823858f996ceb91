/*
 * Handles one close as a coroutine that either awaits the exit or goes through the hide steps. The
 * hide comes last, after the save is scheduled and the notice has had its time.
 */
#include "app/desktop/close_request.h"

#include "app/desktop/main_window.h"
#include "app/runtime/sleep.h"
#include "app/storage/preferences_file.h"

namespace nerovik::desktop {

QCoro::Task<> CloseRequest::handle() {
  const bool trayShown = !parts_.trayShown || parts_.trayShown();
  if (!parts_.minimizeOnExit() || !trayShown) {
    auto exiting = parts_.exit();
    co_await std::move(exiting);
    co_return;
  }
  parts_.scheduleSave();
  auto notice = showNoticeOnce();
  co_await std::move(notice);
  parts_.window.hide();
}

QCoro::Task<> CloseRequest::showNoticeOnce() {
  auto* preferences = parts_.preferences;
  if (preferences != nullptr && preferences->getBool(kNoticeShownKey).value_or(false)) co_return;
  // Stored before the wait, so a second close within the 2200 ms finds the flag and shows no
  // second notice.
  if (preferences != nullptr) preferences->setBool(kNoticeShownKey, true);
  parts_.showMessage(parts_.englishUi()
                         ? "Nerovik is minimized to the tray; right-click the tray icon to quit."
                         : "Nerovik已最小化到托盘，右键托盘图标可退出");
  co_await runtime::sleepFor(kNoticeWait);
}

}  // namespace nerovik::desktop

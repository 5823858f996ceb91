#pragma once

#include <qcoro/qcorotask.h>
#include <functional>
#include <string>

#include "app/runtime/clock.h"
#include "app/storage/storage_fwd.h"

namespace nerovik::desktop {

class MainWindow;

// What the window's close button does: quit, or hide to the tray when the setting
// `minimizeOnExit` is on. The first hide tells the user once where the app went. On a desktop
// that shows no tray (GNOME without an extension) the close quits: a hidden window could be
// neither brought back nor quit, and the proxy would stay on.
class CloseRequest {
 public:
  static constexpr const char* kNoticeShownKey = "nv.tray_notice_shown";
  // Long enough to read the notice before the window disappears.
  static constexpr runtime::Millis kNoticeWait{2200};

  struct Parts {
    MainWindow& window;
    std::function<bool()> minimizeOnExit;
    std::function<bool()> englishUi;
    std::function<void(const std::string&)> showMessage;
    // The debounced save of the settings record.
    std::function<void()> scheduleSave;
    std::function<QCoro::Task<>()> exit;
    // None: the notice is shown on every hide, as nothing remembers it.
    storage::PreferencesFile* preferences = nullptr;
    // Whether the tray icon is shown; none: it is.
    std::function<bool()> trayShown = {};
  };

  explicit CloseRequest(Parts parts) : parts_(std::move(parts)) {}

  QCoro::Task<> handle();

 private:
  QCoro::Task<> showNoticeOnce();

  Parts parts_;
};

}  // namespace nerovik::desktop

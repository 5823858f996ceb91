#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "app/desktop/tray_menu.h"

namespace nerovik::host {
class Host;
}
namespace nerovik::control {
class AppServices;
}
namespace nerovik::shell {
class QuitRequestWatcher;
}
namespace nerovik::storage {
class DelayCache;
}

namespace nerovik::desktop {

class RecentTrayLines;

// The running app on the desktop: the tray, the desktop's proxy setting following the
// connection, the connection watch, the window's close button, "window_ext", autostart, the
// sync elements that carry state changes to the core, the tray, the autostart entry and the
// preferences, the start-up and the one exit. Made once, after the services; lives for the whole
// process.
class DesktopIntegration {
 public:
  struct Options {
    // The tray icon's file (a Qt resource path works too).
    QString iconFile;
    // The program autostart starts.
    QString executable;
    // The support chat or page the tray's support entry opens; none: the entry shows the
    // window only.
    std::function<void()> contactSupport = {};
    // The helpers the tray's plan line uses (days until the plan ends, traffic left, a byte
    // count as number and unit); without them the tooltip has no plan line.
    PlanFigures planFigures = {};
  };

  // `recentLines`: the app's one list of recent lines, which the pages share; `delays`: the
  // app's one delay cache. Both outlive this.
  DesktopIntegration(host::Host& host, control::AppServices& services, RecentTrayLines& recentLines,
                     storage::DelayCache& delays, Options options);
  ~DesktopIntegration();
  DesktopIntegration(const DesktopIntegration&) = delete;
  DesktopIntegration& operator=(const DesktopIntegration&) = delete;

  // Shows or hides the window, starts the quit-request watch, initialises the core and restores
  // the connection.
  QCoro::Task<> start(shell::QuitRequestWatcher& watcher);
  // The exit sequence; every exit trigger of the app calls it.
  QCoro::Task<> exit();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace nerovik::desktop

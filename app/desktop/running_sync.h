#pragma once
// The sync elements as the running app has them: changes of the app-wide state become the saved
// settings, the core's state, update parameters, profile and log stream, the rebuilt tray and
// the autostart entry, each through what the app already has (the preferences store, the delay
// cache, the app controller and the core link, the tray, the autostart entry). The application's
// lifecycle reaches the settings' saving. Made once the services exist; lives as long as they do.
#include <Qt>
#include <functional>
#include <memory>

namespace platform::autostart {
class AutoLaunch;
}
namespace nerovik::control {
class AppServices;
}
namespace nerovik::storage {
class DelayCache;
}

namespace nerovik::desktop {

class RunningSync {
 public:
  struct Parts {
    control::AppServices& services;
    // The app's one delay cache (the lines' delay test saves into it).
    storage::DelayCache& delays;
    // Rebuilds the tray for the current tray state; none: there is no tray.
    std::function<void()> updateTray;
    // The autostart entry; none: the setting is only stored.
    ::platform::autostart::AutoLaunch* autostart = nullptr;
  };

  // Tells the app-wide state that the controller exists (the core effects wait for that), then
  // starts listening; nothing fires at this moment.
  explicit RunningSync(Parts parts);
  ~RunningSync();
  RunningSync(const RunningSync&) = delete;
  RunningSync& operator=(const RunningSync&) = delete;

  // The application's state as Qt reports it; the app's own quit arrives as "detached".
  void onApplicationState(Qt::ApplicationState state);

 private:
  struct Elements;
  std::unique_ptr<Elements> elements_;
};

}  // namespace nerovik::desktop

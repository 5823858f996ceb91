#pragma once
// The settings that the Me page's rows change, made to take effect in the running app: the theme
// and the interface language follow their settings at once (the stored ones from the start); the
// autostart entry follows its setting and, when the system refuses, the setting is put back and
// the user told; a change of TUN reaches the app controller, and a refused administrator
// permission is told too; every settings change is saved after a quiet period. The system proxy
// follows its setting through the desktop integration.
#include <functional>
#include <memory>
#include <vector>

#include "app/state/subscription.h"

namespace platform::autostart {
class AutoLaunch;
}
namespace nerovik::state {
class AppProviders;
}
namespace nerovik::ui {
class UiApp;
}

namespace nerovik::account {

class SettingsFollower {
 public:
  struct Parts {
    state::AppProviders& providers;
    ui::UiApp& ui;
    // Writes the current settings to the preferences file.
    std::function<void()> save;
    // Brings TUN in line with its setting (the app controller's update of the core, which asks
    // for administrator permission first).
    std::function<void()> applyTun;
    // The autostart entry; none: the setting is only stored.
    ::platform::autostart::AutoLaunch* autostart = nullptr;
  };

  explicit SettingsFollower(Parts parts);
  ~SettingsFollower();
  SettingsFollower(const SettingsFollower&) = delete;
  SettingsFollower& operator=(const SettingsFollower&) = delete;

 private:
  void showTheme();
  void showLanguage();
  void applyAutostart(bool wanted);

  Parts parts_;
  std::vector<state::Subscription> follows_;
  // Cleared on destruction: a debounced run scheduled before does nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nerovik::account

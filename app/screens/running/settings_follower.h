#pragma once
// The settings that the Me page's rows change, shown in the running app: the theme, the text
// scale and the interface language follow their settings at once (the stored ones from the
// start), and a refused autostart change or administrator permission for TUN is told to the
// user. Saving the settings, the autostart entry and TUN reach their effects through the sync
// elements.
#include <vector>

#include "app/state/state_fwd.h"
#include "app/state/subscription.h"

namespace nerovik::ui {
class UiApp;
}

namespace nerovik::account {

class SettingsFollower {
 public:
  struct Parts {
    state::AppProviders& providers;
    ui::UiApp& ui;
  };

  explicit SettingsFollower(Parts parts);
  ~SettingsFollower();
  SettingsFollower(const SettingsFollower&) = delete;
  SettingsFollower& operator=(const SettingsFollower&) = delete;

 private:
  void showTheme();
  void showTextScale();
  void showLanguage();

  Parts parts_;
  std::vector<state::Subscription> follows_;
};

}  // namespace nerovik::account

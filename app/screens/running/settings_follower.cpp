#include "app/screens/running/settings_follower.h"

#include <QString>

#include "app/desktop/autostart_setting.h"
#include "app/records/enum.h"
#include "app/records/record.h"
#include "app/state/app_providers.h"
#include "app/state/debouncer.h"
#include "app/ui/app_locale.h"
#include "app/ui/toasts.h"
#include "app/ui/ui_app.h"
#include "app/ui/ui_texts.h"
#include "app/ui/ui_theme.h"

namespace nerovik::account {
namespace {

using records::FunctionTag;

// Runs `action` after the quiet period unless the follower is gone by then.
void scheduleWhileAlive(FunctionTag tag, const std::shared_ptr<bool>& alive,
                        std::function<void()> action) {
  state::Debouncer::instance().schedule(
      tag, [alive = std::weak_ptr<bool>(alive), action = std::move(action)] {
        if (!alive.expired()) action();
      });
}

}  // namespace

SettingsFollower::SettingsFollower(Parts parts) : parts_(std::move(parts)) {
  state::AppProviders& providers = parts_.providers;
  showTheme();
  showLanguage();
  follows_.push_back(providers.themeSetting.listen([this](const auto& previous, const auto& next) {
    if (previous->themeMode != next->themeMode) showTheme();
  }));
  follows_.push_back(providers.appSetting.listen([this](const auto& previous, const auto& next) {
    if (previous->locale != next->locale) showLanguage();
    if (previous->autoLaunch != next->autoLaunch && parts_.autostart) {
      const bool wanted = next->autoLaunch;
      scheduleWhileAlive(FunctionTag::autoLaunch, alive_,
                         [this, wanted] { applyAutostart(wanted); });
    }
  }));
  follows_.push_back(
      providers.patchDraylConfig.listen([this](const auto& previous, const auto& next) {
        if (previous->tun.enable != next->tun.enable && parts_.applyTun) parts_.applyTun();
      }));
  follows_.push_back(providers.tunDeniedCount.listen([this](const auto&, const auto&) {
    parts_.ui.toasts()->show(ui::currentTexts()->tunDenied(), true, QStringLiteral("alt_route"));
  }));
  follows_.push_back(providers.autoLaunchFailedCount.listen([this](const auto&, const auto&) {
    parts_.ui.toasts()->show(ui::currentTexts()->autoLaunchFailed(), true,
                             QStringLiteral("power_settings_new"));
  }));
  follows_.push_back(providers.configState.listen([this](const auto& previous, const auto& next) {
    if (parts_.save && !records::ValueEquals(*previous, *next))
      scheduleWhileAlive(FunctionTag::savePreferences, alive_, parts_.save);
  }));
}

SettingsFollower::~SettingsFollower() = default;

void SettingsFollower::showTheme() {
  parts_.ui.theme()->setMode(
      QString::fromStdString(records::EnumName(parts_.providers.themeSetting.value().themeMode)));
}

void SettingsFollower::showLanguage() {
  const auto& locale = parts_.providers.appSetting.value().locale;
  parts_.ui.texts()->setLanguage(locale ? QString::fromStdString(*locale) : QString());
}

void SettingsFollower::applyAutostart(bool wanted) {
  if (desktop::applyAutostart(*parts_.autostart, wanted)) return;
  parts_.providers.appSetting.update([wanted](records::AppSettingProps props) {
    props.autoLaunch = !wanted;
    return props;
  });
  parts_.providers.autoLaunchFailedCount.update([](std::int64_t count) { return count + 1; });
}

}  // namespace nerovik::account

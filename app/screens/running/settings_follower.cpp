/*
 * Applies the stored theme, text scale and language to the interface during construction, and
 * again from listeners when one of those values differs between the previous and the next state.
 * Two more listeners watch counters and raise error toasts. The show functions take no arguments
 * and read the providers themselves, so the first application and the later ones run the same
 * path. The callbacks capture this and are registered through the subscriptions in follows_.
 */
#include "app/screens/running/settings_follower.h"

#include <QString>

#include "app/records/enum.h"
#include "app/state/app_providers.h"
#include "app/ui/app_locale.h"
#include "app/ui/text_scale.h"
#include "app/ui/toasts.h"
#include "app/ui/ui_app.h"
#include "app/ui/ui_texts.h"
#include "app/ui/ui_theme.h"

namespace nerovik::account {
namespace {

// The toast for TUN switched off again: the reason the helper service could not be set up.
QString tunRefusalText(records::HelperRefusal refusal) {
  const auto texts = ui::currentTexts();
  switch (refusal) {
    case records::HelperRefusal::missing:
      return texts->tunHelperMissing();
    case records::HelperRefusal::untrusted:
      return texts->tunHelperUntrusted();
    case records::HelperRefusal::failed:
      return texts->tunHelperFailed();
    case records::HelperRefusal::declined:
      // Shares the return below the switch, which also covers a value outside the listed cases.
      break;
  }
  return texts->tunDenied();
}

}  // namespace

SettingsFollower::SettingsFollower(Parts parts) : parts_(parts) {
  state::AppProviders& providers = parts_.providers;
  showTheme();
  showTextScale();
  showLanguage();
  follows_.push_back(providers.themeSetting.listen([this](const auto& previous, const auto& next) {
    if (previous->themeMode != next->themeMode) showTheme();
    if (previous->textScale.enable != next->textScale.enable ||
        previous->textScale.scale != next->textScale.scale)
      showTextScale();
  }));
  follows_.push_back(providers.appSetting.listen([this](const auto& previous, const auto& next) {
    if (previous->locale != next->locale) showLanguage();
  }));
  // The count only signals the event. The reason is read from tunRefusal when the callback runs,
  // so it has to be set before the count changes.
  follows_.push_back(providers.tunDeniedCount.listen([this](const auto&, const auto&) {
    parts_.ui.toasts()->show(tunRefusalText(parts_.providers.tunRefusal.value()), true,
                             QStringLiteral("alt_route"));
  }));
  follows_.push_back(providers.autoLaunchFailedCount.listen([this](const auto&, const auto&) {
    parts_.ui.toasts()->show(ui::currentTexts()->autoLaunchFailed(), true,
                             QStringLiteral("power_settings_new"));
  }));
}

// Members are destroyed in reverse order of declaration: follows_ goes before parts_, which the
// callbacks read.
SettingsFollower::~SettingsFollower() = default;

void SettingsFollower::showTheme() {
  parts_.ui.theme()->setMode(
      QString::fromStdString(records::EnumName(parts_.providers.themeSetting.value().themeMode)));
}

void SettingsFollower::showTextScale() {
  parts_.ui.theme()->setTextScale(ui::textScaleSetting(
      parts_.providers.themeSetting.value().textScale, ui::platformTextScale()));
}

void SettingsFollower::showLanguage() {
  const auto& locale = parts_.providers.appSetting.value().locale;
  // An unset locale is passed on as an empty string instead of being skipped, so clearing the
  // setting reaches setLanguage too.
  parts_.ui.texts()->setLanguage(locale ? QString::fromStdString(*locale) : QString());
}

}  // namespace nerovik::account

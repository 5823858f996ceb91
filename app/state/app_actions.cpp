#include "app/state/app_actions.h"

#include "app/storage/preferences_store.h"

namespace nerovik::state {

AppActions::AppActions(AppProviders& providers, PanelOperations& panel,
                       storage::PreferencesStore& store)
    : providers_(providers), panel_(panel), store_(store) {}

void toggleTun(AppProviders& providers) {
  providers.patchDraylConfig.update([](records::DraylConfig config) {
    config.tun.enable = !config.tun.enable;
    return config;
  });
}

void AppActions::setTunEnable(bool enable) {
  if (providers_.patchDraylConfig.value().tun.enable != enable) toggleTun(providers_);
}

void AppActions::setSystemProxy(bool enable) {
  providers_.networkSetting.update([enable](records::NetworkProps props) {
    props.systemProxy = enable;
    return props;
  });
  if (auto* preferences = store_.instance()) preferences->setBool(kSystemProxyInitializedKey, true);
}

void AppActions::setAutoLaunch(bool enable) {
  providers_.appSetting.update([enable](records::AppSettingProps props) {
    props.autoLaunch = enable;
    return props;
  });
}

void AppActions::setLocale(std::optional<std::string> locale) {
  providers_.appSetting.update([&locale](records::AppSettingProps props) {
    props.locale = std::move(locale);
    return props;
  });
}

void AppActions::setThemeMode(records::ThemeMode mode) {
  providers_.themeSetting.update([mode](records::ThemeProps props) {
    props.themeMode = mode;
    return props;
  });
}

QCoro::Task<> AppActions::signOut() {
  return panel_.signOut();
}

}  // namespace nerovik::state

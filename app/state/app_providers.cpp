#include "app/state/app_providers.h"

#include "app/records/profile_labels.h"

#include <algorithm>

namespace nerovik::state {

namespace {

records::Profile const* findProfile(const std::vector<records::Profile>& profiles,
                                    const std::optional<std::string>& id) {
  if (!id) return nullptr;
  auto it = std::find_if(profiles.begin(), profiles.end(),
                         [&](const records::Profile& p) { return p.id == *id; });
  return it == profiles.end() ? nullptr : &*it;
}

}  // namespace

AppProviders::AppProviders(AppGlobalState& global)
    : init("initProvider", global, &AppState::isInit),
      realTunEnable("realTunEnableProvider", global, &AppState::realTunEnable),
      logs("logsProvider", global, &AppState::logs),
      requests("requestsProvider", global, &AppState::requests),
      providers("providersProvider", global, &AppState::providers),
      appBrightness("appBrightnessProvider", global, &AppState::brightness),
      traffics("trafficsProvider", global, &AppState::traffics),
      totalTraffic("totalTrafficProvider", global, &AppState::totalTraffic),
      localIp("localIpProvider", global, &AppState::localIp),
      runTime("runTimeProvider", global, &AppState::runTime),
      viewSize("viewSizeProvider", global, &AppState::viewSize),
      sortNum("sortNumProvider", global, &AppState::sortNum),
      groups("groupsProvider", global, &AppState::groups),
      delayDataSource("delayDataSourceProvider", global, &AppState::delayMap),
      appSetting("appSettingProvider", global, &records::Config::appSetting),
      windowSetting("windowSettingProvider", global, &records::Config::windowProps),
      vpnSetting("vpnSettingProvider", global, &records::Config::vpnProps),
      networkSetting("networkSettingProvider", global, &records::Config::networkProps),
      themeSetting("themeSettingProvider", global, &records::Config::themeProps),
      profiles("profilesProvider", global, &records::Config::profiles),
      currentProfileId("currentProfileIdProvider", global, &records::Config::currentProfileId),
      overrideDns("overrideDnsProvider", global, &records::Config::overrideDns),
      proxiesStyleSetting("proxiesStyleSettingProvider", global, &records::Config::proxiesStyle),
      scriptState("scriptStateProvider", global, &records::Config::scriptProps),
      patchDraylConfig("patchDraylConfigProvider", global, &records::Config::patchDraylConfig),
      isStart_(Select("isStart", runTime, [](const auto& time) { return time.has_value(); })),
      routeMode_(Select("routeMode", networkSetting,
                        [](const records::NetworkProps& props) { return props.routeMode; })),
      systemProxy_(Select("systemProxy", networkSetting,
                          [](const records::NetworkProps& props) { return props.systemProxy; })),
      openLogs_(Select("openLogs", appSetting,
                       [](const records::AppSettingProps& props) { return props.openLogs; })),
      trayState("trayStateProvider",
                {&patchDraylConfig, &appSetting, &networkSetting, isStart_.get(), &appBrightness,
                 &groups, &profiles, &currentProfileId},
                [this] {
                  TrayState tray;
                  const auto& config = patchDraylConfig.value();
                  tray.mode = config.mode;
                  tray.port = config.mixedPort;
                  tray.autoLaunch = appSetting.value().autoLaunch;
                  tray.systemProxy = networkSetting.value().systemProxy;
                  tray.tunEnable = config.tun.enable;
                  tray.isStart = isStart_->value();
                  tray.locale = appSetting.value().locale;
                  tray.brightness = appBrightness.value();
                  tray.groups = groups.value();
                  if (const auto* profile = currentProfile())
                    tray.selectedMap = profile->selectedMap;
                  return tray;
                }),
      updateParams("updateParamsProvider", {routeMode_.get(), &patchDraylConfig},
                   [this] {
                     return records::UpdateParams::From(patchDraylConfig.value(),
                                                        routeMode_->value());
                   }),
      coreState("coreStateProvider", {&vpnSetting, &appSetting, &profiles, &currentProfileId},
                [this] {
                  records::CoreState state;
                  state.vpnProps = vpnSetting.value();
                  state.onlyStatisticsProxy = appSetting.value().onlyStatisticsProxy;
                  if (const auto* profile = currentProfile())
                    state.currentProfileName = profile->label.value_or(profile->id);
                  return state;
                }),
      needSetup("needSetupProvider",
                {&currentProfileId, &scriptState, &overrideDns, &patchDraylConfig},
                [this] {
                  SetupKey key;
                  key.profileId = currentProfileId.value();
                  if (const auto* script = scriptState.value().CurrentScript())
                    key.scriptContent = script->content;
                  if (overrideDns.value()) key.dns = patchDraylConfig.value().dns;
                  return key;
                }),
      autoSetSystemDnsState("autoSetSystemDnsStateProvider",
                            {isStart_.get(), &realTunEnable, &networkSetting},
                            [this] {
                              return SystemDnsState{isStart_->value() && realTunEnable.value(),
                                                    networkSetting.value().autoSetSystemDns};
                            }),
      configState(
          "configStateProvider",
          {&appSetting, &profiles, &currentProfileId, &overrideDns, &networkSetting, &vpnSetting,
           &themeSetting, &proxiesStyleSetting, &windowSetting, &patchDraylConfig, &scriptState},
          [this] {
            records::Config config;
            config.appSetting = appSetting.value();
            config.profiles = profiles.value();
            config.currentProfileId = currentProfileId.value();
            config.overrideDns = overrideDns.value();
            config.networkProps = networkSetting.value();
            config.vpnProps = vpnSetting.value();
            config.themeProps = themeSetting.value();
            config.proxiesStyle = proxiesStyleSetting.value();
            config.windowProps = windowSetting.value();
            config.patchDraylConfig = patchDraylConfig.value();
            config.scriptProps = scriptState.value();
            return config;
          }),
      connectionInfo("connectionInfoProvider",
                     {&connecting, &runTime, &traffics, systemProxy_.get()},
                     [this] {
                       ConnectionInfo info;
                       const bool running = runTime.value().has_value();
                       info.status = running              ? records::ConnStatus::on
                                     : connecting.value() ? records::ConnStatus::ing
                                                          : records::ConnStatus::off;
                       info.systemProxy = systemProxy_->value();
                       if (!running) return info;
                       info.runTime = *runTime.value();
                       const auto& samples = traffics.value().items();
                       if (!samples.empty()) {
                         info.up = samples.back().up.bytes;
                         info.down = samples.back().down.bytes;
                       }
                       for (const auto& sample : samples)
                         info.downHistory.push_back(sample.down.bytes);
                       return info;
                     }),
      global_(global) {
  // App log lines reach the logs list through its notifier, so watchers see them at once.
  global_.setLogAppender([this](const records::Log& entry) { addTo(logs, entry); });
}

AppProviders::~AppProviders() {
  global_.setLogAppender({});
}

const records::Profile* AppProviders::currentProfile() const {
  return findProfile(profiles.value(), currentProfileId.value());
}

void AppProviders::clearProfiles() {
  profiles.set(std::vector<records::Profile>{});
}

void AppProviders::removeProfile(const std::string& id) {
  profiles.update([&](const std::vector<records::Profile>& list) {
    std::vector<records::Profile> kept;
    for (const auto& profile : list)
      if (profile.id != id) kept.push_back(profile);
    return kept;
  });
}

void AppProviders::putProfile(const records::Profile& profile) {
  profiles.update([&](const std::vector<records::Profile>& list) {
    return records::withProfilePut(list, profile);
  });
}

}  // namespace nerovik::state

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records/enums.h"
#include "app/records/record.h"

// The parts of the settings record that are the application's own (lowerCamelCase keys).
namespace nerovik::records {

// The built-in delay-test address.
inline constexpr char kDefaultTestUrl[] = "https://www.gstatic.com/generate_204";

struct AppSettingProps {
  static constexpr const char* kName = "AppSettingProps";
  std::optional<std::string> locale;
  bool onlyStatisticsProxy = false;
  bool autoLaunch = false;
  bool silentLaunch = false;
  bool autoRun = false;
  bool openLogs = false;
  bool closeConnections = true;
  std::string testUrl = kDefaultTestUrl;
  bool isAnimateToPage = true;
  bool autoCheckUpdate = true;
  bool showLabel = true;
  bool disclaimerAccepted = false;
  bool minimizeOnExit = true;
  bool hidden = false;
  bool developerMode = false;
  RecoveryStrategy recoveryStrategy = RecoveryStrategy::compatible;
  Duration globalAutoUpdateDuration = std::chrono::hours(72);
  bool enableGlobalAutoUpdate = true;
};
inline auto Fields(const AppSettingProps*) {
  using A = AppSettingProps;
  return std::make_tuple(
      MakeField("locale", &A::locale), MakeField("onlyStatisticsProxy", &A::onlyStatisticsProxy),
      MakeField("autoLaunch", &A::autoLaunch), MakeField("silentLaunch", &A::silentLaunch),
      MakeField("autoRun", &A::autoRun), MakeField("openLogs", &A::openLogs),
      MakeField("closeConnections", &A::closeConnections), MakeField("testUrl", &A::testUrl),
      MakeField("isAnimateToPage", &A::isAnimateToPage),
      MakeField("autoCheckUpdate", &A::autoCheckUpdate), MakeField("showLabel", &A::showLabel),
      MakeField("disclaimerAccepted", &A::disclaimerAccepted),
      MakeField("minimizeOnExit", &A::minimizeOnExit), MakeField("hidden", &A::hidden),
      MakeField("developerMode", &A::developerMode),
      MakeField("recoveryStrategy", &A::recoveryStrategy),
      MakeField("globalAutoUpdateDuration", &A::globalAutoUpdateDuration),
      MakeField("enableGlobalAutoUpdate", &A::enableGlobalAutoUpdate));
}

// Both values are taken from JSON without a type check; their users read them as a flag and a
// factor.
struct TextScale {
  static constexpr const char* kName = "TextScale";
  Json enable = false;
  Json scale = 1.0;
};
inline auto Fields(const TextScale*) {
  return std::make_tuple(MakeField("enable", &TextScale::enable),
                         MakeField("scale", &TextScale::scale));
}

inline const std::vector<std::int64_t>& BuiltInPrimaryColors() {
  static const std::vector<std::int64_t> colors = {4280246015, 4283215696, 4294924066, 4288423856,
                                                   4286141768, 4284513675, 4294940672};
  return colors;
}

// Appearance. A stored object without "primaryColor" keeps it null; the shared default record
// (used when "themeProps" is missing or unreadable) has the first built-in colour.
struct ThemeProps {
  static constexpr const char* kName = "ThemeProps";
  std::optional<std::int64_t> primaryColor;
  std::vector<std::int64_t> primaryColors = BuiltInPrimaryColors();
  ThemeMode themeMode = ThemeMode::light;
  SchemeVariant schemeVariant = SchemeVariant::content;
  bool pureBlack = false;
  TextScale textScale;

  static ThemeProps Default() {
    ThemeProps props;
    props.primaryColor = BuiltInPrimaryColors().front();
    return props;
  }
  // The lenient reader: null, or an object that cannot be read, gives Default().
  static ThemeProps FromJsonOrDefault(const Json& value);
};
inline auto Fields(const ThemeProps*) {
  return std::make_tuple(MakeField("primaryColor", &ThemeProps::primaryColor),
                         MakeField("primaryColors", &ThemeProps::primaryColors),
                         MakeField("themeMode", &ThemeProps::themeMode),
                         MakeField("schemeVariant", &ThemeProps::schemeVariant),
                         MakeField("pureBlack", &ThemeProps::pureBlack),
                         MakeField("textScale", &ThemeProps::textScale));
}

std::vector<std::string> BuiltInBypassDomains();

struct NetworkProps {
  static constexpr const char* kName = "NetworkProps";
  bool systemProxy = true;
  std::vector<std::string> bypassDomain = BuiltInBypassDomains();
  RouteMode routeMode = RouteMode::config;
  bool autoSetSystemDns = true;
};
inline auto Fields(const NetworkProps*) {
  return std::make_tuple(MakeField("systemProxy", &NetworkProps::systemProxy),
                         MakeField("bypassDomain", &NetworkProps::bypassDomain),
                         MakeField("routeMode", &NetworkProps::routeMode),
                         MakeField("autoSetSystemDns", &NetworkProps::autoSetSystemDns));
}

struct WindowProps {
  static constexpr const char* kName = "WindowProps";
  double width = 960.0;
  double height = 620.0;
  std::optional<double> top;
  std::optional<double> left;
};
inline auto Fields(const WindowProps*) {
  return std::make_tuple(
      MakeField("width", &WindowProps::width), MakeField("height", &WindowProps::height),
      MakeField("top", &WindowProps::top), MakeField("left", &WindowProps::left));
}

struct AccessControl {
  static constexpr const char* kName = "AccessControl";
  bool enable = false;
  AccessControlMode mode = AccessControlMode::rejectSelected;
  std::vector<std::string> acceptList;
  std::vector<std::string> rejectList;
  AccessSortType sort = AccessSortType::none;
  bool isFilterSystemApp = true;
  bool isFilterNonInternetApp = true;
};
inline auto Fields(const AccessControl*) {
  using A = AccessControl;
  return std::make_tuple(MakeField("enable", &A::enable), MakeField("mode", &A::mode),
                         MakeField("acceptList", &A::acceptList),
                         MakeField("rejectList", &A::rejectList), MakeField("sort", &A::sort),
                         MakeField("isFilterSystemApp", &A::isFilterSystemApp),
                         MakeField("isFilterNonInternetApp", &A::isFilterNonInternetApp));
}

struct VpnProps {
  static constexpr const char* kName = "VpnProps";
  bool enable = true;
  bool systemProxy = true;
  bool ipv6 = false;
  bool allowBypass = true;
  AccessControl accessControl;
};
inline auto Fields(const VpnProps*) {
  return std::make_tuple(
      MakeField("enable", &VpnProps::enable), MakeField("systemProxy", &VpnProps::systemProxy),
      MakeField("ipv6", &VpnProps::ipv6), MakeField("allowBypass", &VpnProps::allowBypass),
      MakeField("accessControl", &VpnProps::accessControl));
}

struct ProxiesStyle {
  static constexpr const char* kName = "ProxiesStyle";
  ProxiesType type = ProxiesType::tab;
  ProxiesSortType sortType = ProxiesSortType::none;
  ProxiesLayout layout = ProxiesLayout::standard;
  ProxiesIconStyle iconStyle = ProxiesIconStyle::standard;
  ProxyCardType cardType = ProxyCardType::expand;
  TextMap iconMap;
};
inline auto Fields(const ProxiesStyle*) {
  return std::make_tuple(
      MakeField("type", &ProxiesStyle::type), MakeField("sortType", &ProxiesStyle::sortType),
      MakeField("layout", &ProxiesStyle::layout), MakeField("iconStyle", &ProxiesStyle::iconStyle),
      MakeField("cardType", &ProxiesStyle::cardType), MakeField("iconMap", &ProxiesStyle::iconMap));
}

struct Script {
  static constexpr const char* kName = "Script";
  std::string id;
  std::string label;
  std::string content;
};
inline auto Fields(const Script*) {
  return std::make_tuple(MakeField("id", &Script::id, Read::required),
                         MakeField("label", &Script::label, Read::required),
                         MakeField("content", &Script::content, Read::required));
}

struct ScriptProps {
  static constexpr const char* kName = "ScriptProps";
  std::optional<std::string> currentId;
  std::vector<Script> scripts;

  // The first script whose id is currentId; none when there is none.
  const Script* CurrentScript() const;
};
inline auto Fields(const ScriptProps*) {
  return std::make_tuple(MakeField("currentId", &ScriptProps::currentId),
                         MakeField("scripts", &ScriptProps::scripts));
}

}  // namespace nerovik::records

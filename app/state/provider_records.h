#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records/core_config.h"
#include "app/records/core_reports.h"
#include "app/records/enums.h"
#include "app/records/record.h"
#include "app/state/app_state.h"

// The values that the computed providers of the app-wide state build.
namespace nerovik::state {

// What the tray menu shows.
struct TrayState {
  static constexpr const char* kName = "TrayState";
  records::Mode mode = records::Mode::rule;
  std::int64_t port = 0;
  bool autoLaunch = false;
  bool systemProxy = false;
  bool tunEnable = false;
  bool isStart = false;
  std::optional<std::string> locale;
  std::optional<Brightness> brightness;
  std::vector<records::Group> groups;
  records::TextMap selectedMap;
};
inline auto Fields(const TrayState*) {
  using records::MakeField;
  using T = TrayState;
  return std::make_tuple(
      MakeField("mode", &T::mode), MakeField("port", &T::port),
      MakeField("autoLaunch", &T::autoLaunch), MakeField("systemProxy", &T::systemProxy),
      MakeField("tunEnable", &T::tunEnable), MakeField("isStart", &T::isStart),
      MakeField("locale", &T::locale), MakeField("brightness", &T::brightness),
      MakeField("groups", &T::groups), MakeField("selectedMap", &T::selectedMap));
}
inline bool operator==(const TrayState& a, const TrayState& b) {
  return records::ValueEquals(a, b);
}

// What a change of which re-applies the whole profile: the current profile id, the current
// script's content and, while the settings override it, the DNS section.
struct SetupKey {
  static constexpr const char* kName = "SetupKey";
  std::optional<std::string> profileId;
  std::optional<std::string> scriptContent;
  std::optional<records::Dns> dns;
};
inline auto Fields(const SetupKey*) {
  using records::MakeField;
  return std::make_tuple(MakeField("profileId", &SetupKey::profileId),
                         MakeField("scriptContent", &SetupKey::scriptContent),
                         MakeField("dns", &SetupKey::dns));
}

// Whether the system DNS should point at the core: running with TUN, and the setting allows it.
struct SystemDnsState {
  static constexpr const char* kName = "SystemDnsState";
  bool runningWithTun = false;
  bool autoSetSystemDns = false;
};
inline auto Fields(const SystemDnsState*) {
  using records::MakeField;
  return std::make_tuple(MakeField("runningWithTun", &SystemDnsState::runningWithTun),
                         MakeField("autoSetSystemDns", &SystemDnsState::autoSetSystemDns));
}

// The connection card of the home screen.
struct ConnectionInfo {
  static constexpr const char* kName = "ConnectionInfo";
  records::ConnStatus status = records::ConnStatus::off;
  std::int64_t runTime = 0;
  std::int64_t up = 0;
  std::int64_t down = 0;
  std::vector<std::int64_t> downHistory;  // oldest first
  bool systemProxy = false;
};
inline auto Fields(const ConnectionInfo*) {
  using records::MakeField;
  using C = ConnectionInfo;
  return std::make_tuple(MakeField("status", &C::status), MakeField("runTime", &C::runTime),
                         MakeField("up", &C::up), MakeField("down", &C::down),
                         MakeField("downHistory", &C::downHistory),
                         MakeField("systemProxy", &C::systemProxy));
}
inline bool operator==(const ConnectionInfo& a, const ConnectionInfo& b) {
  return records::ValueEquals(a, b);
}

}  // namespace nerovik::state

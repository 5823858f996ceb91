#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records/core_reports.h"
#include "app/records/record.h"

namespace nerovik::state {

// The platform's light or dark appearance.
NV_ENUM(Brightness, "Brightness", light, dark)

// The window's view size in logical pixels.
struct ViewSize {
  double width = 0;
  double height = 0;

  std::string ToText() const;  // "Size(960.0, 620.0)"
  std::size_t Hash() const;
  bool operator==(const ViewSize& other) const;
};

// What the app knows at run time besides the settings. Immutable once shared: every change is
// a copy with one field replaced (AppGlobalState holds the current one).
struct AppState {
  static constexpr const char* kName = "AppState";
  static constexpr size_t kListCapacity = 150;
  static constexpr size_t kTrafficCapacity = 30;

  bool isInit = false;
  bool backBlock = false;             // no operation changes it
  std::vector<std::string> packages;  // no operation changes it
  std::int64_t sortNum = 0;
  ViewSize viewSize;
  records::DelayTable delayMap;
  std::vector<records::Group> groups;
  std::optional<Brightness> brightness;
  std::optional<std::int64_t> runTime;  // milliseconds the connection has been on
  std::vector<records::ExternalProvider> providers;
  std::optional<std::string> localIp;
  records::BoundedList<records::Connection> requests{kListCapacity};
  int version = 0;  // the operating system's major version
  records::BoundedList<records::Log> logs{kListCapacity};
  records::BoundedList<records::Traffic> traffics{kTrafficCapacity};
  records::Traffic totalTraffic;
  std::string proxiesQuery;  // no operation changes it
  bool realTunEnable = false;

  // The record the app starts with on an operating system of major version `osVersion`.
  static AppState Initial(int osVersion);
};
inline auto Fields(const AppState*) {
  using records::MakeField;
  using S = AppState;
  return std::make_tuple(
      MakeField("isInit", &S::isInit), MakeField("backBlock", &S::backBlock),
      MakeField("packages", &S::packages), MakeField("sortNum", &S::sortNum),
      MakeField("viewSize", &S::viewSize), MakeField("delayMap", &S::delayMap),
      MakeField("groups", &S::groups), MakeField("brightness", &S::brightness),
      MakeField("runTime", &S::runTime), MakeField("providers", &S::providers),
      MakeField("localIp", &S::localIp), MakeField("requests", &S::requests),
      MakeField("version", &S::version), MakeField("logs", &S::logs),
      MakeField("traffics", &S::traffics), MakeField("totalTraffic", &S::totalTraffic),
      MakeField("proxiesQuery", &S::proxiesQuery), MakeField("realTunEnable", &S::realTunEnable));
}
inline bool operator==(const AppState& a, const AppState& b) {
  return records::ValueEquals(a, b);
}

}  // namespace nerovik::state

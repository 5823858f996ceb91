#include "tunnel/statistic/snapshot.h"

#include <ctime>

#include <fmt/format.h>
#include <boost/uuid/uuid_io.hpp>
#include <nlohmann/json.hpp>

namespace tarsel::tunnel::statistic {

std::string FormatRFC3339Nano(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto since = t.time_since_epoch();
  auto secs = duration_cast<seconds>(since);
  auto nanos = duration_cast<nanoseconds>(since - secs).count();
  if (nanos < 0) {
    nanos += 1'000'000'000;
    secs -= seconds(1);
  }
  const std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  localtime_r(&tt, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanos != 0) {
    std::string frac = fmt::format("{:09}", nanos);
    while (frac.back() == '0')
      frac.pop_back();
    out += "." + frac;
  }
  const long offset = tm.tm_gmtoff;
  if (offset == 0) {
    out += "Z";
  } else {
    const long abs = offset < 0 ? -offset : offset;
    out += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', abs / 3600, (abs % 3600) / 60);
  }
  return out;
}

void to_json(nlohmann::ordered_json& j, const TrackerInfo& info) {
  j = nlohmann::ordered_json::object();
  j["id"] = boost::uuids::to_string(info.UUID);
  if (info.Metadata) {
    nlohmann::ordered_json m;
    to_json(m, *info.Metadata);
    j["metadata"] = std::move(m);
  } else {
    j["metadata"] = nullptr;
  }
  j["upload"] = info.UploadTotal.load();
  j["download"] = info.DownloadTotal.load();
  j["start"] = FormatRFC3339Nano(info.Start);
  j["chains"] = static_cast<const std::vector<std::string>&>(info.Chain);
  j["providerChains"] = static_cast<const std::vector<std::string>&>(info.ProviderChain);
  j["rule"] = info.Rule;
  j["rulePayload"] = info.RulePayload;
}

void to_json(nlohmann::ordered_json& j, const Snapshot& snapshot) {
  j = nlohmann::ordered_json::object();
  j["downloadTotal"] = snapshot.DownloadTotal;
  j["uploadTotal"] = snapshot.UploadTotal;
  if (snapshot.Connections.empty()) {
    j["connections"] = nullptr;
  } else {
    auto list = nlohmann::ordered_json::array();
    for (const auto& info : snapshot.Connections) {
      nlohmann::ordered_json one;
      to_json(one, *info);
      list.push_back(std::move(one));
    }
    j["connections"] = std::move(list);
  }
  j["memory"] = snapshot.Memory;
}

}  // namespace tarsel::tunnel::statistic

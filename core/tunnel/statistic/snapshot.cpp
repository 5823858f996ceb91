#include "tunnel/statistic/snapshot.h"

#include <fmt/format.h>
#include <boost/uuid/uuid_io.hpp>
#include <nlohmann/json.hpp>

#include "common/strfmt/rfc3339.h"

namespace tarsel::tunnel::statistic {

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

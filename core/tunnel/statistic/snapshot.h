#pragma once
// The connection-list forms the bridge and the controller report: one tracked connection
// (TrackerInfo) and the whole table with totals and memory (Snapshot).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/utils/uuid.h"
#include "constant/chain.h"
#include "constant/metadata.h"

namespace tarsel::tunnel::statistic {

struct TrackerInfo {
  common::utils::UUID UUID{};
  std::shared_ptr<constant::Metadata> Metadata;
  std::atomic<int64_t> UploadTotal{0};
  std::atomic<int64_t> DownloadTotal{0};
  std::chrono::system_clock::time_point Start;
  constant::Chain Chain;
  constant::Chain ProviderChain;
  std::string Rule;
  std::string RulePayload;
};
using TrackerInfoPtr = std::shared_ptr<TrackerInfo>;

struct Snapshot {
  int64_t DownloadTotal = 0;
  int64_t UploadTotal = 0;
  std::vector<TrackerInfoPtr> Connections;  // empty serialises as null
  uint64_t Memory = 0;
};

void to_json(nlohmann::ordered_json& j, const TrackerInfo& info);
void to_json(nlohmann::ordered_json& j, const Snapshot& snapshot);

}  // namespace tarsel::tunnel::statistic

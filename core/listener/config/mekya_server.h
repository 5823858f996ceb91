#pragma once
// "mekya-config": a VMess server whose streams are mKCP conversations carried in HTTP
// requests and responses on its TCP port, with their own mKCP settings under "kcp".
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "common/structure/decoder.h"
#include "listener/config/mkcp_server.h"

namespace tarsel::listener::config {

struct MekyaConfig {
  bool Enable = false;  // "enable"
  std::string URL;      // "url" (read by clients; kept for the settings text)
  int64_t H2PoolSize = 0;
  int64_t MaxWriteDelay = 0;
  int64_t MaxRequestSize = 0;
  int64_t PollingIntervalInitial = 0;
  int64_t MaxWriteSize = 0;
  int64_t MaxWriteDurationMs = 0;
  int64_t MaxSimultaneousWriteConnection = 0;
  int64_t PacketWritingBuffer = 0;
  MKCPConfig KCP;  // "kcp"
  static const common::structure::FieldTable& StructureFields();
};

void to_json(nlohmann::ordered_json& j, const MekyaConfig& o);

}  // namespace tarsel::listener::config

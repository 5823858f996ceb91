#pragma once
// "reality-config" of a listener entry: the REALITY server's settings as the entry gives them
// (converted only by Build).
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/structure/decoder.h"

namespace tarsel::listener::reality {

using Json = nlohmann::ordered_json;

// A rate limit of one direction of a relayed (unauthenticated) client.
struct LimitFallback {
  uint64_t AfterBytes = 0;        // "after-bytes": passed before the limit starts
  uint64_t BytesPerSec = 0;       // "bytes-per-sec": 0 is no limit
  uint64_t BurstBytesPerSec = 0;  // "burst-bytes-per-sec"
  static const common::structure::FieldTable& StructureFields();
};

struct Config {
  std::string Dest;                      // "dest": the real site, "host:port"
  std::string PrivateKey;                // "private-key": X25519, unpadded URL-safe base64
  std::vector<std::string> ShortID;      // "short-id": hexadecimal, 8 bytes at most
  std::vector<std::string> ServerNames;  // "server-names"
  int64_t MaxTimeDifference = 0;         // "max-time-difference": microseconds, 0 is no check
  std::string Proxy;                     // "proxy": how the site is reached; empty: the rules
  LimitFallback LimitFallbackUpload;     // "limit-fallback-upload": client to site
  LimitFallback LimitFallbackDownload;   // "limit-fallback-download": site to client
  static const common::structure::FieldTable& StructureFields();
};

void to_json(Json& j, const LimitFallback& l);
void to_json(Json& j, const Config& c);

}  // namespace tarsel::listener::reality

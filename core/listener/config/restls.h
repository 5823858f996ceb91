#pragma once
// The "res-tls" block of a listener entry: the Restls camouflage in front of the listener's
// protocol. This build has no Restls server; the block is read whole so that the listener's
// settings text shows it and an incomplete one fails with the decoder's words, and switching it
// on is refused.
#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "common/structure/decoder.h"

namespace tarsel::listener::config {

struct ResTLS {
  bool Enable = false;       // "enable"
  std::string Dest;          // "dest": the real site, "host:port"
  std::string Password;      // "password"
  std::string RestlsScript;  // "restls-script"
  int MinRecordLen = 0;      // "min-record-len"
  uint64_t RateLimit = 0;    // "rate-limit"
  std::string Proxy;         // "proxy": the proxy "dest" is reached through
  static const common::structure::FieldTable& StructureFields();
};

// The password stays out of what the listener shows.
void to_json(nlohmann::ordered_json& j, const ResTLS& o);

}  // namespace tarsel::listener::config

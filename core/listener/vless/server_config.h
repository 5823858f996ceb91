#pragma once
// The settings a VLESS listener is started with ("vless" entries of "listeners").
#include <string>
#include <vector>

#include "common/structure/decoder.h"
#include "listener/config/stream_server.h"
#include "transport/xhttp/settings.h"

namespace tarsel::listener::vless {

struct VlessUser {
  std::string Username;  // "username"
  std::string UUID;      // "uuid": UUID text, or any text standing for its name-based UUID
  std::string Flow;      // "flow": empty or "xtls-rprx-vision"
};
// The form the settings text holds.
void to_json(nlohmann::ordered_json& j, const VlessUser& u);

// "xhttp-config": handed unchanged to the XHTTP server handler. The client-only keys
// ("headers", "no-grpc-header", "session-table", "session-length", "sc-min-posts-interval-ms")
// are not read and keep their defaults.
struct XHTTPConfig : transport::xhttp::Settings {
  static const common::structure::FieldTable& StructureFields();
};

struct VlessServer : config::StreamServerKeys {
  bool Enable = false;
  std::string Listen;  // "host:port" items joined by ","
  std::vector<VlessUser> Users;
  std::string Decryption;
  vless::XHTTPConfig XHTTPConfig;
  bool AllowInsecure = false;
};

}  // namespace tarsel::listener::vless

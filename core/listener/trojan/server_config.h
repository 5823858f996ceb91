#pragma once
// The settings a Trojan listener is started with ("trojan" entries of "listeners").
#include <string>
#include <vector>

#include "listener/config/stream_server.h"

namespace tarsel::listener::trojan {

struct TrojanUser {
  std::string Username;  // "username"
  std::string Password;  // "password"
};
// The form the settings text holds.
void to_json(nlohmann::ordered_json& j, const TrojanUser& u);

// "ss-option": a Shadowsocks AEAD stream under the Trojan request.
struct TrojanSSOption {
  bool Enabled = false;  // "enabled"
  std::string Method;    // "method"; empty: "AES-128-GCM"
  std::string Password;  // "password"
};

struct TrojanServer : config::StreamServerKeys {
  bool Enable = false;
  std::string Listen;  // "host:port" items joined by ","
  std::vector<TrojanUser> Users;
  bool AllowInsecure = false;
  trojan::TrojanSSOption TrojanSSOption;
};

}  // namespace tarsel::listener::trojan

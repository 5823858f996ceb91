#pragma once
// The "vmess-config" setting: "vmess://username:uuid@host:port", one VMess server.
#include <string_view>

#include "listener/vmess/server_config.h"

namespace tarsel::listener::vmess {

// The server settings for a "vmess-config" text: enabled, with one user (alterId 1) whose name
// and id are the URL's user name and password, for a text that parses; all zero (off) for an
// empty or unparsable one.
VmessServer SettingsFromVmessConfig(std::string_view text);

}  // namespace tarsel::listener::vmess

#pragma once
// The "ss-config" setting: "ss://cipher:password@host:port", one Shadowsocks server.
#include <string>
#include <string_view>

#include "common/errors/result.h"
#include "listener/config/shadowsocks_server.h"

namespace tarsel::listener::shadowsocks {

struct SSURL {
  std::string address;   // "host:port" as written (an IPv6 host in brackets)
  std::string cipher;    // the URL's user name, percent-decoded; empty without user information
  std::string password;  // the URL's password, percent-decoded; empty when absent
};

// Fails on a text that is not "scheme://authority..." or has a bad percent escape; the scheme
// itself is not checked.
Result<SSURL> ParseSSURL(std::string_view text);

// The server settings for a "ss-config" text: enabled with UDP for a text that parses, all
// zero (off) for an empty or unparsable one.
config::ShadowsocksServer SettingsFromSSConfig(std::string_view text);

}  // namespace tarsel::listener::shadowsocks

#pragma once
// Reading and editing the proxy group of KDE's `kioslaverc`. The file is KConfig's INI dialect;
// only the keys of "[Proxy Settings]" that carry the proxy are touched, every other line (other
// groups, comments, unknown keys) stays byte for byte.

#include <optional>
#include <string>
#include <string_view>

#include "platform/systemproxy/system_proxy.h"

namespace platform::systemproxy {

// KIO's "ProxyType" values this code writes or reads as on.
inline constexpr int kKioNoProxy = 0;
inline constexpr int kKioManualProxy = 1;

// The setting that `content` holds: enabled when "ProxyType" is 1, host and port from
// "httpProxy" ("http://host port", "http://host:port" or "host:port"), bypass from "NoProxyFor".
ProxySetting ReadKioslaverc(std::string_view content);

// `content` with the proxy switched on at `host`:`port` for HTTP and HTTPS and `bypass` reached
// directly. nullopt when KConfig would ignore the change (the group or a key is marked immutable
// with "[$i]").
std::optional<std::string> EnableInKioslaverc(std::string_view content, const std::string& host,
                                              std::uint16_t port,
                                              const std::vector<std::string>& bypass);

// `content` with "ProxyType" set to 0, everything else kept; nullopt as above.
std::optional<std::string> DisableInKioslaverc(std::string_view content);

}  // namespace platform::systemproxy

#include "platform/systemproxy/system_proxy.h"

#include <algorithm>
#include <cctype>

namespace platform::systemproxy {

bool IsOwnProxy(const ProxySetting& setting, std::uint16_t port) {
  if (!setting.enabled || port == 0 || setting.port != port) return false;
  std::string host = setting.host;
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return host == kLoopbackHost || host == "localhost";
}

}  // namespace platform::systemproxy

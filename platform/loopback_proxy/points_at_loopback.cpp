#include <algorithm>
#include <cctype>
#include <string>

#include "platform/loopback_proxy/loopback_proxy.h"

namespace platform::loopback_proxy {

bool PointsAtLoopback(std::string_view proxyServer) {
  std::string lower(proxyServer);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("127.0.0.1") != std::string::npos ||
         lower.find("localhost") != std::string::npos;
}

}  // namespace platform::loopback_proxy

#include "platform/loopback_proxy/loopback_proxy.h"

namespace platform::loopback_proxy {

// On Linux the system proxy is the desktop's own setting, which the application turns off in its
// exit sequence; the session end leaves no per-user setting behind that needs a reset here.
void ResetLoopbackProxy(std::uint16_t) {}

}  // namespace platform::loopback_proxy

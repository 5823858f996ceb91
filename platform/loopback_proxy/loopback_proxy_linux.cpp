#include "platform/loopback_proxy/loopback_proxy.h"

#include "platform/systemproxy/system_proxy.h"

namespace platform::loopback_proxy {

// On Linux the system proxy is the desktop's own setting (GSettings or KDE's kioslaverc), which
// outlives the session just as the Windows one does. The application's exit turns it off too, but
// a session that ends may take the display away before that exit has run; this reset is over
// before the session manager is answered.
void ResetLoopbackProxy(std::uint16_t mixedPort) {
  if (mixedPort == 0) return;
  auto setting = systemproxy::MakeDesktopSystemProxy();
  if (!setting) return;
  const auto current = setting->Read();
  if (!current || !systemproxy::IsOwnProxy(*current, mixedPort)) return;
  setting->Disable();
}

}  // namespace platform::loopback_proxy

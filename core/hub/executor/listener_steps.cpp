#include "hub/executor/listener_steps.h"

namespace tarsel::hub::executor {

// The listener manager is not part of this build yet: no listener is opened or closed.
Error ReCreateListeners(const config::General&, const config::ListenerMap&, bool) {
  return {};
}

// The TUN adapter is not part of this build yet.
Error ReCreateTun(const config::Tun&) {
  return {};
}

// Port tunnels are not part of this build yet.
void PatchTunnels(const std::vector<config::TunnelEntry>&) {}

// The listener manager is not part of this build yet.
void CloseListeners() {}

// The TUN adapter is not part of this build yet.
void CleanupTun() {}

}  // namespace tarsel::hub::executor

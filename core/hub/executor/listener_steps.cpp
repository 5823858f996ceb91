#include "hub/executor/listener_steps.h"

namespace tarsel::hub::executor {

// The listener manager is not part of this build yet: no listener is opened or closed.
Error ReCreateListeners(const config::General&, const config::ListenerMap&, bool) {
  return {};
}

// The TUN adapter is not part of this build yet: a configuration that asks for it is told so
// rather than left believing it runs.
Error ReCreateTun(const config::Tun& tun) {
  if (!tun.Enable) return {};
  return Error::New("[TUN] the TUN adapter is not available in this core");
}

// Port tunnels are not part of this build yet.
void PatchTunnels(const std::vector<config::TunnelEntry>&) {}

// The listener manager is not part of this build yet.
void CloseListeners() {}

// The TUN adapter is not part of this build yet.
void CleanupTun() {}

}  // namespace tarsel::hub::executor

#include "listener/tun/stack_keep_alive.h"

namespace tarsel::listener::tun {

namespace {
constexpr std::chrono::seconds kDefaultPeriod{15};
constexpr int kDefaultProbes = 9;

// Whole seconds, at least one, as a socket takes them; zero or less: the default.
std::chrono::milliseconds Period(std::chrono::nanoseconds t) {
  if (t.count() <= 0) return kDefaultPeriod;
  return std::max(std::chrono::duration_cast<std::chrono::seconds>(t), std::chrono::seconds(1));
}
}  // namespace

netstack::TcpSettings::KeepAlive StackKeepAlive(const component::keepalive::Config& config) {
  if (!config.Enable) return {};
  return {Period(config.Idle), Period(config.Interval),
          config.Count > 0 ? config.Count : kDefaultProbes};
}

}  // namespace tarsel::listener::tun

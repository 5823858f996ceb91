#include "component/keepalive/keepalive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <fstream>

namespace tarsel::component::keepalive {

namespace {
std::atomic<int64_t> g_idle{0};
std::atomic<int64_t> g_interval{0};
std::atomic<bool> g_disable{false};
constexpr auto kDefaultPeriod = std::chrono::seconds(15);
constexpr int kDefaultCount = 9;

// The probe count of a socket that sets none (the system's tcp_keepalive_probes, read once);
// -1 when it cannot be read.
int SystemProbeCount() {
  static const int count = [] {
    int n = -1;
    std::ifstream("/proc/sys/net/ipv4/tcp_keepalive_probes") >> n;
    return n;
  }();
  return count;
}

int Seconds(nanoseconds t) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(t).count();
  return s < 1 ? 1 : static_cast<int>(s);
}
}  // namespace

nanoseconds KeepAliveIdle() {
  return nanoseconds(g_idle.load());
}
nanoseconds KeepAliveInterval() {
  return nanoseconds(g_interval.load());
}
bool DisableKeepAlive() {
  return g_disable.load();
}
void SetKeepAliveIdle(nanoseconds t) {
  g_idle.store(t.count());
}
void SetKeepAliveInterval(nanoseconds t) {
  g_interval.store(t.count());
}
void SetDisableKeepAlive(bool disable) {
  g_disable.store(disable);
}

// Linux always lets TCP_KEEPCNT be set.
bool SupportTCPKeepAliveCount() {
  return true;
}

Config CurrentConfig() {
  Config c;
  if (DisableKeepAlive()) {
    c.Enable = false;
    return c;
  }
  c.Idle = KeepAliveIdle();
  c.Interval = KeepAliveInterval();
  c.Count = SupportTCPKeepAliveCount() ? 0 : -1;
  return c;
}

int ApplyToSocket(intptr_t handle) {
  int fd = static_cast<int>(handle);
  Config c = CurrentConfig();
  int on = c.Enable ? 1 : 0;
  if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) != 0) return errno;
  if (!c.Enable) return 0;
  // Negative values leave the socket's option as it is; zero selects the default.
  if (c.Idle.count() >= 0) {
    int idle = Seconds(c.Idle.count() == 0 ? kDefaultPeriod : c.Idle);
    if (::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle)) != 0) return errno;
  }
  if (c.Interval.count() >= 0) {
    int interval = Seconds(c.Interval.count() == 0 ? kDefaultPeriod : c.Interval);
    if (::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval)) != 0)
      return errno;
  }
  if (c.Count >= 0) {
    int count = c.Count == 0 ? kDefaultCount : c.Count;
    // A count the system already uses is left to it: one system call less for every dial.
    if (count != SystemProbeCount() &&
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof(count)) != 0) {
      return errno;
    }
  }
  return 0;
}

}  // namespace tarsel::component::keepalive

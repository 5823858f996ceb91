#pragma once
// Process-wide TCP keep-alive settings and their application to sockets.
#include <chrono>
#include <cstdint>

namespace tarsel::component::keepalive {

using std::chrono::nanoseconds;

nanoseconds KeepAliveIdle();
nanoseconds KeepAliveInterval();
bool DisableKeepAlive();
void SetKeepAliveIdle(nanoseconds t);
void SetKeepAliveInterval(nanoseconds t);
void SetDisableKeepAlive(bool disable);

// What a socket gets: keep-alive on or off, idle time and interval (0: the defaults of 15 s),
// and the probe count (0: 9 probes; -1: leave the socket's count as it is).
struct Config {
  bool Enable = true;
  nanoseconds Idle{0};
  nanoseconds Interval{0};
  int Count = 0;
};

// The probe count can be set on this system.
bool SupportTCPKeepAliveCount();

// The settings a new socket gets now.
Config CurrentConfig();

// Applies CurrentConfig to a new TCP socket, before it connects or listens; returns 0 or errno.
// A value the system gives every new socket anyway is not set again.
int ApplyToSocket(intptr_t fd);

}  // namespace tarsel::component::keepalive

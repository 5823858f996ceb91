#pragma once
// One SNTP exchange with a server, over UDP through an engine dialer (direct, or a proxy).
#include <chrono>
#include <functional>
#include <string>

#include "common/net/conn/conn.h"
#include "constant/adapters.h"
#include "context/cancel/context.h"

namespace tarsel::ntp::ntp {

using LocalClock = std::function<std::chrono::system_clock::time_point()>;

// Once the connection is made, sending the request and reading the reply finish within this.
inline constexpr auto kExchangeTimeout = std::chrono::seconds(5);

struct Response {
  // The server's transmit time.
  std::chrono::system_clock::time_point Time;
  // ((T2 - T1) + (T3 - T4)) / 2: positive when the server's clock is ahead of `clock`.
  std::chrono::nanoseconds ClockOffset{0};
};

// Dials `server` ("host:port") over UDP with `dialer`, sends one request and reads its reply.
// T1 and T4 are read from `clock`. Ends early with the context's error when `ctx` ends.
common::net::conn::Task<Result<Response>> Exchange(context::cancel::ContextPtr ctx,
                                                   constant::Dialer& dialer, std::string server,
                                                   LocalClock clock);

}  // namespace tarsel::ntp::ntp

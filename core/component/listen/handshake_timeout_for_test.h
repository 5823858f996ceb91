#pragma once
// Shortens the handshake time-out for one test, so that clients a server refuses are let go
// quickly, and puts the default back however the test ends (the time-out is process-wide).
#include <chrono>

#include "component/listen/inbound_connections.h"

namespace tarsel::component::listen::testing {

class ShortHandshake {
 public:
  explicit ShortHandshake(std::chrono::milliseconds timeout) { SetHandshakeTimeout(timeout); }
  ~ShortHandshake() { SetHandshakeTimeout(kHandshakeTimeout); }
  ShortHandshake(const ShortHandshake&) = delete;
  ShortHandshake& operator=(const ShortHandshake&) = delete;
};

}  // namespace tarsel::component::listen::testing

#pragma once
// Reading an HTTP proxy's answer to CONNECT: the response head, and what its status means.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/errors/errors.h"

namespace tarsel::adapter::outbound {

struct ConnectReplyHead {
  bool complete = false;  // the whole head is in the bytes given
  size_t length = 0;      // bytes of the head; what follows belongs to the tunnel
  unsigned status = 0;
  std::string reason;
  Error err;  // a malformed head
};

// Parses the response head at the start of `bytes` (HTTP/1.x). Incomplete input is not an
// error; a head over 8 KiB is.
ConnectReplyHead ParseConnectReplyHead(std::span<const uint8_t> bytes);

// Success for 200; "HTTP need auth" for 407; "CONNECT method not allowed by proxy" for 405;
// "can not connect remote err code: %d" for other codes below 500; the status text ("503
// Service Unavailable") for 500 and above.
Error ConnectStatusError(unsigned status, const std::string& reason);

}  // namespace tarsel::adapter::outbound

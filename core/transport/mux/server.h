#pragma once
// The server side of a multiplexed carrier ("sp.mux.sing-box.arpa"): reads the session
// request, puts the padding layer on when the client asked for it, runs the session and hands
// every inner stream, once its stream request was read, to the caller's handlers.
#include <functional>

#include "common/net/conn/packet_conn.h"
#include "transport/mux/session.h"
#include "transport/socks5/addr.h"

namespace tarsel::transport::mux {

extern const Error kErrNonPadded;  // "non-padded connection rejected"

struct ServerOptions {
  // Refuse carriers whose client does not pad.
  bool require_padding = false;
};

struct InnerHandlers {
  // One TCP stream towards `destination`; the callee owns and closes it.
  std::function<void(conn::ConnPtr stream, socks5::Addr destination)> stream;
  // One UDP session; `destination` is its first destination.
  std::function<void(conn::PacketConnPtr pc, socks5::Addr destination)> packet;
};

// Serves the carrier until its session ends; the reason it could not start, else empty.
Task<Error> ServeCarrier(conn::ConnPtr carrier, ServerOptions options, InnerHandlers handlers);

// The session settings of each protocol for carriers of this convention.
Result<SessionConfig> ConfigFor(uint8_t protocol);

}  // namespace tarsel::transport::mux

#pragma once
// The Mux.Cool server ("v1.mux.cool", and VLESS/VMess command 3): one carrier holds many
// sub-connections opened by the client with New frames; each is handed to the caller as a
// stream (TCP) or a packet connection (UDP) and lives until either side sends End.
//
// Everything runs on the carrier's executor. The protocol has no flow control: a sub-stream
// holding more than kMaxHeld unread bytes stops the carrier's reading until it is read, which
// bounds the memory and slows only that client's carrier.
#include <functional>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"
#include "transport/socks5/addr.h"

namespace tarsel::transport::muxcool {

namespace conn = common::net::conn;

inline constexpr size_t kMaxHeld = 512u << 10;
// Datagrams a UDP sub-connection holds unread; more are dropped.
inline constexpr size_t kMaxHeldDatagrams = 256;

struct Handlers {
  // One TCP sub-connection towards `destination`; the callee owns and closes it.
  std::function<void(conn::ConnPtr stream, socks5::Addr destination)> stream;
  // One UDP sub-connection; `destination` is its first destination.
  std::function<void(conn::PacketConnPtr pc, socks5::Addr destination)> packet;
};

// Serves the carrier until it ends or breaks the protocol; then every sub-connection fails.
// Returns why it ended (empty for an orderly end).
conn::Task<Error> Serve(conn::ConnPtr carrier, Handlers handlers);

}  // namespace tarsel::transport::muxcool

#pragma once
// The read loop of a QUIC endpoint's packet connection: each wake-up hands on the datagram that
// woke it and then the rest of the burst already queued, so that they are all in before the
// send loop runs (one ACK answers them).
#include <cstddef>
#include <vector>

#include "common/net/conn/errors.h"
#include "common/net/conn/packet_conn.h"
#include "common/net/conn/socket_buffers.h"

namespace tarsel::transport::quic {

// Datagrams taken in one go after a wake-up.
inline constexpr size_t kReadBurst = 32;

// The kernel buffers of an endpoint's socket, as large as the peers' (quic-go asks for 7 MiB).
// With the system's default (about 200 KiB) a window's burst overran the receive buffer
// whenever the reader was busy for a moment: a fifth of an upload at 200 Mbit/s was dropped
// there, and the controller took those drops for a path far slower than it was.
inline constexpr int kEndpointSocketBuffer = 7 << 20;

// Sizes the buffers of the UDP socket under `pc`: beyond the system's limit where the process
// may, else up to that limit.
inline void SizeEndpointSocket(common::net::conn::PacketConn& pc) {
  namespace nc = common::net::conn;
  nc::SetSocketBuffers(pc, kEndpointSocketBuffer, nc::BufferLimit::kBeyondSystem);
}

// Reads `pc` until `stopped()` or a failure other than a timeout, handing every datagram with
// bytes to `deliver(bytes, from)`. The failure, or nothing when stopped.
template <class Stopped, class Deliver>
common::net::conn::Task<Error> ReadBursts(common::net::conn::PacketConn& pc, Stopped stopped,
                                          Deliver deliver) {
  namespace nc = common::net::conn;
  std::vector<nc::PacketRead> burst;
  while (!stopped()) {
    nc::PacketRead r = co_await pc.WaitReadFrom();
    if (stopped()) break;
    if (r.err && r.data.Len() == 0) {
      if (Is(r.err, nc::kTimeout)) continue;
      co_return r.err;
    }
    deliver(r.data.Bytes(), r.addr);
    burst.clear();
    pc.TryReadMany(burst, kReadBurst);
    for (auto& more : burst) {
      if (stopped()) break;
      if (more.data.Len() > 0) deliver(more.data.Bytes(), more.addr);
    }
  }
  co_return Error{};
}

}  // namespace tarsel::transport::quic

#pragma once
// Where a client that opens its own UDP sockets sends its next QUIC connection: a fresh packet
// connection and the server address to send to (with port hopping, the port of this round).
#include <functional>

#include "common/errors/result.h"
#include "common/net/conn/packet_conn.h"

namespace tarsel::transport::quic {

struct PacketDial {
  common::net::conn::PacketConnPtr pc;
  common::net::conn::Addr server;
};
using PacketDialer = std::function<common::net::conn::Task<Result<PacketDial>>()>;

}  // namespace tarsel::transport::quic

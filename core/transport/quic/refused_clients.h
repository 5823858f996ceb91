#pragma once
// Where a server sends the clients whose ClientHello its check refused (JLS hands them, whole,
// to the real site it stands for): the datagrams of the refused handshake as they came, and
// every later datagram of those clients.
#include <cstdint>
#include <span>
#include <vector>

#include "common/net/conn/packet_conn.h"

namespace tarsel::transport::quic {

class RefusedClients {
 public:
  virtual ~RefusedClients() = default;
  // A client refused on its handshake to `dcid` (its first Destination Connection ID), with the
  // datagrams that carried it so far; answers go back through `via`.
  virtual void Refused(const common::net::conn::Addr& from, std::vector<uint8_t> dcid,
                       std::vector<std::vector<uint8_t>> datagrams,
                       const common::net::conn::PacketConnPtr& via) = 0;
  // A datagram that no connection of the server takes: true when it belongs to a refused
  // client (and was taken).
  virtual bool Take(std::span<const uint8_t> datagram, const common::net::conn::Addr& from,
                    const common::net::conn::PacketConnPtr& via) = 0;
};

}  // namespace tarsel::transport::quic

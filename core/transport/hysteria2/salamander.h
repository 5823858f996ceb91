#pragma once
// Salamander: every QUIC packet travels behind 8 random salt bytes, XORed with
// BLAKE2b-256(key || salt) repeated. SalamanderPacketConn puts it on a packet connection, so a
// QUIC client or server runs on top unchanged; datagrams too short to carry a packet are
// dropped on reading.
#include <string>

#include "common/net/conn/packet_conn.h"
#include "transport/hysteria/obfs/salted_xor.h"

namespace tarsel::transport::hysteria2 {

namespace nc = common::net::conn;

class Salamander : public hysteria::obfs::SaltedXor {
 public:
  static constexpr size_t kSaltLength = 8;
  explicit Salamander(std::string key);
};

// A datagram too short for a packet is skipped even when its read brought an error.
class SalamanderPacketConn final : public hysteria::obfs::SaltedXorPacketConn {
 public:
  SalamanderPacketConn(nc::PacketConnPtr inner, std::string key)
      : SaltedXorPacketConn(std::move(inner), Salamander(std::move(key)),
                            hysteria::obfs::ShortDatagramError::kSkip) {}
};

}  // namespace tarsel::transport::hysteria2

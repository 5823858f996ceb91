#pragma once
// XPlus packet obfuscation: every QUIC packet travels behind 16 fresh random salt bytes, XORed
// with SHA-256(key || salt) repeated. XPlusPacketConn puts it on a packet connection; datagrams
// of 16 bytes or fewer carry no packet and are dropped on reading.
#include <string>

#include "common/net/conn/packet_conn.h"
#include "transport/hysteria/obfs/salted_xor.h"

namespace tarsel::transport::hysteria {

namespace nc = common::net::conn;

class XPlus : public obfs::SaltedXor {
 public:
  static constexpr size_t kSaltLength = 16;
  explicit XPlus(std::string key);
};

// A read that brings an error with a datagram too short for a packet returns the error.
class XPlusPacketConn final : public obfs::SaltedXorPacketConn {
 public:
  XPlusPacketConn(nc::PacketConnPtr inner, std::string key)
      : SaltedXorPacketConn(std::move(inner), XPlus(std::move(key)),
                            obfs::ShortDatagramError::kReturn) {}
};

}  // namespace tarsel::transport::hysteria

#pragma once
// The packet obfuscation of both Hysteria versions: every QUIC packet travels behind fresh
// random salt bytes, XORed with a 32-byte hash of (key || salt) repeated. The versions differ
// in the salt's length and the hash (XPlus, Salamander). SaltedXorPacketConn puts it on a
// packet connection; datagrams too short to carry a packet are dropped on reading.
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/net/conn/packet_conn.h"
#include "transport/layer/layer_conn.h"

namespace tarsel::transport::hysteria::obfs {

namespace nc = common::net::conn;

class SaltedXor {
 public:
  using MaskHash = std::array<uint8_t, 32> (*)(std::string_view key, std::span<const uint8_t> salt);
  SaltedXor(size_t salt_length, MaskHash hash, std::string key)
      : salt_length_(salt_length), hash_(hash), key_(std::move(key)) {}

  // Salt followed by the masked packet.
  std::vector<uint8_t> Obfuscate(std::span<const uint8_t> packet) const;
  // Unmasks in place; returns the packet (a view into `datagram`), empty when the datagram
  // carries none.
  std::span<uint8_t> Deobfuscate(std::span<uint8_t> datagram) const;
  size_t SaltLength() const { return salt_length_; }

 private:
  size_t salt_length_;
  MaskHash hash_;
  std::string key_;
};

// What a read does with a datagram too short for a packet that came with an error.
enum class ShortDatagramError { kReturn, kSkip };

class SaltedXorPacketConn : public layer::LayerPacketConn {
 public:
  SaltedXorPacketConn(nc::PacketConnPtr inner, SaltedXor obfs, ShortDatagramError on_short)
      : LayerPacketConn(std::move(inner)), obfs_(std::move(obfs)), on_short_(on_short) {}

  nc::Task<nc::ReadFromResult> ReadFrom(std::span<uint8_t> p) override;
  nc::Task<nc::PacketRead> WaitReadFrom() override;
  nc::Task<nc::IoResult> WriteTo(std::span<const uint8_t> p, const nc::Addr& addr) override;

 private:
  SaltedXor obfs_;
  ShortDatagramError on_short_;
};

}  // namespace tarsel::transport::hysteria::obfs

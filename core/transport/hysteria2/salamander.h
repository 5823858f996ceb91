#pragma once
// Salamander: every QUIC packet travels behind 8 random salt bytes, XORed with
// BLAKE2b-256(key || salt) repeated. SalamanderPacketConn puts it on a packet connection, so a
// QUIC client or server runs on top unchanged; datagrams too short to carry a packet are
// dropped on reading.
#include <array>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/net/conn/packet_conn.h"
#include "transport/layer/layer_conn.h"

namespace tarsel::transport::hysteria2 {

namespace nc = common::net::conn;

class Salamander {
 public:
  static constexpr size_t kSaltLength = 8;
  explicit Salamander(std::string key) : key_(std::move(key)) {}

  // Salt followed by the masked packet.
  std::vector<uint8_t> Obfuscate(std::span<const uint8_t> packet) const;
  // Unmasks in place; returns the packet (a view into `datagram`) or empty when the datagram
  // is too short.
  std::span<uint8_t> Deobfuscate(std::span<uint8_t> datagram) const;

 private:
  std::array<uint8_t, 32> Mask(std::span<const uint8_t> salt) const;
  std::string key_;
};

class SalamanderPacketConn final : public layer::LayerPacketConn {
 public:
  SalamanderPacketConn(nc::PacketConnPtr inner, std::string key);

  nc::Task<nc::ReadFromResult> ReadFrom(std::span<uint8_t> p) override;
  nc::Task<nc::PacketRead> WaitReadFrom() override;
  nc::Task<nc::IoResult> WriteTo(std::span<const uint8_t> p, const nc::Addr& addr) override;

 private:
  Salamander salamander_;
};

}  // namespace tarsel::transport::hysteria2

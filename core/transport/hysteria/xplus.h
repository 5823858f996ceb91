#pragma once
// XPlus packet obfuscation: every QUIC packet travels behind 16 fresh random salt bytes, XORed
// with SHA-256(key || salt) repeated. XPlusPacketConn puts it on a packet connection; datagrams
// of 16 bytes or fewer carry no packet and are dropped on reading.
#include <array>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/net/conn/packet_conn.h"
#include "transport/layer/layer_conn.h"

namespace tarsel::transport::hysteria {

namespace nc = common::net::conn;

class XPlus {
 public:
  static constexpr size_t kSaltLength = 16;
  explicit XPlus(std::string key) : key_(std::move(key)) {}

  std::vector<uint8_t> Obfuscate(std::span<const uint8_t> packet) const;
  // Unmasks in place; the packet (a view into `datagram`), empty when it carries none.
  std::span<uint8_t> Deobfuscate(std::span<uint8_t> datagram) const;

 private:
  std::array<uint8_t, 32> Mask(std::span<const uint8_t> salt) const;
  std::string key_;
};

class XPlusPacketConn final : public layer::LayerPacketConn {
 public:
  XPlusPacketConn(nc::PacketConnPtr inner, std::string key);

  nc::Task<nc::ReadFromResult> ReadFrom(std::span<uint8_t> p) override;
  nc::Task<nc::PacketRead> WaitReadFrom() override;
  nc::Task<nc::IoResult> WriteTo(std::span<const uint8_t> p, const nc::Addr& addr) override;

 private:
  XPlus xplus_;
};

}  // namespace tarsel::transport::hysteria

#include "transport/hysteria/xplus.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstring>

namespace tarsel::transport::hysteria {

std::array<uint8_t, 32> XPlus::Mask(std::span<const uint8_t> salt) const {
  std::array<uint8_t, 32> mask{};
  std::vector<uint8_t> input(key_.begin(), key_.end());
  input.insert(input.end(), salt.begin(), salt.end());
  SHA256(input.data(), input.size(), mask.data());
  return mask;
}

std::vector<uint8_t> XPlus::Obfuscate(std::span<const uint8_t> packet) const {
  std::vector<uint8_t> out(kSaltLength + packet.size());
  RAND_bytes(out.data(), kSaltLength);
  const auto mask = Mask(std::span<const uint8_t>(out.data(), kSaltLength));
  for (size_t i = 0; i < packet.size(); ++i)
    out[kSaltLength + i] = packet[i] ^ mask[i % mask.size()];
  return out;
}

std::span<uint8_t> XPlus::Deobfuscate(std::span<uint8_t> datagram) const {
  if (datagram.size() <= kSaltLength) return {};
  const auto mask = Mask(datagram.first(kSaltLength));
  std::span<uint8_t> packet = datagram.subspan(kSaltLength);
  for (size_t i = 0; i < packet.size(); ++i)
    packet[i] ^= mask[i % mask.size()];
  return packet;
}

XPlusPacketConn::XPlusPacketConn(nc::PacketConnPtr inner, std::string key)
    : LayerPacketConn(std::move(inner)), xplus_(std::move(key)) {}

nc::Task<nc::PacketRead> XPlusPacketConn::WaitReadFrom() {
  for (;;) {
    nc::PacketRead r = co_await inner_->WaitReadFrom();
    if (r.err && r.data.Len() == 0) co_return r;
    if (xplus_.Deobfuscate(r.data.Bytes()).empty()) {
      if (r.err) co_return nc::PacketRead{{}, r.addr, r.err};
      continue;
    }
    r.data.Advance(XPlus::kSaltLength);
    co_return r;
  }
}

nc::Task<nc::ReadFromResult> XPlusPacketConn::ReadFrom(std::span<uint8_t> p) {
  nc::PacketRead r = co_await WaitReadFrom();
  const size_t n = std::min(p.size(), r.data.Len());
  if (n > 0) std::memcpy(p.data(), r.data.Bytes().data(), n);
  co_return nc::ReadFromResult{n, r.addr, r.err};
}

nc::Task<nc::IoResult> XPlusPacketConn::WriteTo(std::span<const uint8_t> p, const nc::Addr& addr) {
  std::vector<uint8_t> out = xplus_.Obfuscate(p);
  nc::IoResult w = co_await inner_->WriteTo(out, addr);
  co_return nc::IoResult{w.err ? 0 : p.size(), w.err};
}

}  // namespace tarsel::transport::hysteria

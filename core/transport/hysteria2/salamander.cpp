#include "transport/hysteria2/salamander.h"

#include <openssl/rand.h>
#include <sodium.h>

#include <cstring>

namespace tarsel::transport::hysteria2 {

std::array<uint8_t, 32> Salamander::Mask(std::span<const uint8_t> salt) const {
  std::array<uint8_t, 32> mask{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, mask.size());
  crypto_generichash_update(&state, reinterpret_cast<const uint8_t*>(key_.data()), key_.size());
  crypto_generichash_update(&state, salt.data(), salt.size());
  crypto_generichash_final(&state, mask.data(), mask.size());
  return mask;
}

std::vector<uint8_t> Salamander::Obfuscate(std::span<const uint8_t> packet) const {
  std::vector<uint8_t> out(kSaltLength + packet.size());
  RAND_bytes(out.data(), kSaltLength);
  const auto mask = Mask(std::span<const uint8_t>(out.data(), kSaltLength));
  for (size_t i = 0; i < packet.size(); ++i)
    out[kSaltLength + i] = packet[i] ^ mask[i % mask.size()];
  return out;
}

std::span<uint8_t> Salamander::Deobfuscate(std::span<uint8_t> datagram) const {
  if (datagram.size() <= kSaltLength) return {};
  const auto mask = Mask(datagram.first(kSaltLength));
  std::span<uint8_t> packet = datagram.subspan(kSaltLength);
  for (size_t i = 0; i < packet.size(); ++i)
    packet[i] ^= mask[i % mask.size()];
  return packet;
}

SalamanderPacketConn::SalamanderPacketConn(nc::PacketConnPtr inner, std::string key)
    : LayerPacketConn(std::move(inner)), salamander_(std::move(key)) {}

nc::Task<nc::PacketRead> SalamanderPacketConn::WaitReadFrom() {
  for (;;) {
    nc::PacketRead r = co_await inner_->WaitReadFrom();
    if (r.err && r.data.Len() == 0) co_return r;
    if (salamander_.Deobfuscate(r.data.Bytes()).empty()) continue;
    r.data.Advance(Salamander::kSaltLength);
    co_return r;
  }
}

nc::Task<nc::ReadFromResult> SalamanderPacketConn::ReadFrom(std::span<uint8_t> p) {
  nc::PacketRead r = co_await WaitReadFrom();
  const size_t n = std::min(p.size(), r.data.Len());
  if (n > 0) std::memcpy(p.data(), r.data.Bytes().data(), n);
  co_return nc::ReadFromResult{n, r.addr, r.err};
}

nc::Task<nc::IoResult> SalamanderPacketConn::WriteTo(std::span<const uint8_t> p,
                                                     const nc::Addr& addr) {
  std::vector<uint8_t> out = salamander_.Obfuscate(p);
  nc::IoResult w = co_await inner_->WriteTo(out, addr);
  co_return nc::IoResult{w.err ? 0 : p.size(), w.err};
}

}  // namespace tarsel::transport::hysteria2

#include "transport/hysteria/obfs/salted_xor.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

namespace tarsel::transport::hysteria::obfs {

std::vector<uint8_t> SaltedXor::Obfuscate(std::span<const uint8_t> packet) const {
  std::vector<uint8_t> out(salt_length_ + packet.size());
  RAND_bytes(out.data(), static_cast<int>(salt_length_));
  const auto mask = hash_(key_, std::span<const uint8_t>(out.data(), salt_length_));
  for (size_t i = 0; i < packet.size(); ++i)
    out[salt_length_ + i] = packet[i] ^ mask[i % mask.size()];
  return out;
}

std::span<uint8_t> SaltedXor::Deobfuscate(std::span<uint8_t> datagram) const {
  if (datagram.size() <= salt_length_) return {};
  const auto mask = hash_(key_, datagram.first(salt_length_));
  std::span<uint8_t> packet = datagram.subspan(salt_length_);
  for (size_t i = 0; i < packet.size(); ++i)
    packet[i] ^= mask[i % mask.size()];
  return packet;
}

nc::Task<nc::PacketRead> SaltedXorPacketConn::WaitReadFrom() {
  for (;;) {
    nc::PacketRead r = co_await inner_->WaitReadFrom();
    if (r.err && r.data.Len() == 0) co_return r;
    if (obfs_.Deobfuscate(r.data.Bytes()).empty()) {
      if (r.err && on_short_ == ShortDatagramError::kReturn) {
        co_return nc::PacketRead{{}, r.addr, r.err};
      }
      continue;
    }
    r.data.Advance(obfs_.SaltLength());
    co_return r;
  }
}

nc::Task<nc::ReadFromResult> SaltedXorPacketConn::ReadFrom(std::span<uint8_t> p) {
  nc::PacketRead r = co_await WaitReadFrom();
  const size_t n = std::min(p.size(), r.data.Len());
  if (n > 0) std::memcpy(p.data(), r.data.Bytes().data(), n);
  co_return nc::ReadFromResult{n, r.addr, r.err};
}

nc::Task<nc::IoResult> SaltedXorPacketConn::WriteTo(std::span<const uint8_t> p,
                                                    const nc::Addr& addr) {
  std::vector<uint8_t> out = obfs_.Obfuscate(p);
  nc::IoResult w = co_await inner_->WriteTo(out, addr);
  co_return nc::IoResult{w.err ? 0 : p.size(), w.err};
}

}  // namespace tarsel::transport::hysteria::obfs

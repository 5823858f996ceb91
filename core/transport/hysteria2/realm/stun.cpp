#include "transport/hysteria2/realm/stun.h"

#include <openssl/rand.h>

#include <boost/asio/ip/address.hpp>
#include <cstring>
#include <optional>

namespace tarsel::transport::hysteria2::realm {

namespace ip = boost::asio::ip;
using common::net::conn::Addr;

namespace {

constexpr uint16_t kBindingRequest = 0x0001;
constexpr uint16_t kBindingSuccess = 0x0101;
constexpr uint16_t kBindingError = 0x0111;
constexpr uint16_t kMappedAddress = 0x0001;
constexpr uint16_t kXorMappedAddress = 0x0020;

uint16_t Read16(std::span<const uint8_t> p, size_t at) {
  return static_cast<uint16_t>(p[at] << 8 | p[at + 1]);
}
uint32_t Read32(std::span<const uint8_t> p, size_t at) {
  return static_cast<uint32_t>(p[at]) << 24 | static_cast<uint32_t>(p[at + 1]) << 16 |
         static_cast<uint32_t>(p[at + 2]) << 8 | p[at + 3];
}

// An address attribute's value; `mask` (the cookie and transaction id) is XORed over port
// and address for XOR-MAPPED-ADDRESS, empty for MAPPED-ADDRESS.
Result<Addr> DecodeAddress(std::span<const uint8_t> v, std::span<const uint8_t> mask) {
  if (v.size() < 4) return Error::New("stun: malformed address attribute");
  const uint8_t family = v[1];
  uint16_t port = Read16(v, 2);
  if (!mask.empty()) port ^= static_cast<uint16_t>(mask[0] << 8 | mask[1]);
  auto unmask = [&](size_t i) {
    return static_cast<uint8_t>(v[4 + i] ^ (mask.empty() ? 0 : mask[i]));
  };
  // The address of family IP (address_v4 or address_v6) that fills the rest of the value.
  auto address = [&]<class IP>(IP) -> Result<Addr> {
    typename IP::bytes_type b;
    if (v.size() != 4 + b.size()) return Error::New("stun: malformed address attribute");
    for (size_t i = 0; i < b.size(); ++i)
      b[i] = unmask(i);
    return Addr::Udp(IP(b), port);
  };
  if (family == 0x01) return address(ip::address_v4());
  if (family == 0x02) return address(ip::address_v6());
  return Error::New("stun: unknown address family");
}

}  // namespace

StunTransaction NewStunTransaction() {
  StunTransaction id{};
  RAND_bytes(id.data(), static_cast<int>(id.size()));
  return id;
}

std::vector<uint8_t> EncodeBindingRequest(const StunTransaction& id) {
  std::vector<uint8_t> m = {kBindingRequest >> 8,
                            kBindingRequest & 0xff,
                            0,
                            0,
                            kStunMagicCookie >> 24,
                            (kStunMagicCookie >> 16) & 0xff,
                            (kStunMagicCookie >> 8) & 0xff,
                            kStunMagicCookie & 0xff};
  m.insert(m.end(), id.begin(), id.end());
  return m;
}

bool LooksLikeStun(std::span<const uint8_t> d) {
  return d.size() >= kStunHeaderLength && (d[0] & 0xc0) == 0 && Read32(d, 4) == kStunMagicCookie &&
         Read16(d, 2) % 4 == 0 && Read16(d, 2) == d.size() - kStunHeaderLength;
}

StunTransaction StunTransactionOf(std::span<const uint8_t> d) {
  StunTransaction id{};
  if (d.size() >= kStunHeaderLength) std::memcpy(id.data(), d.data() + 8, id.size());
  return id;
}

Result<Addr> ParseBindingResponse(std::span<const uint8_t> d, const StunTransaction& id) {
  if (!LooksLikeStun(d)) return Error::New("stun: not a STUN message");
  if (!std::equal(id.begin(), id.end(), d.begin() + 8))
    return Error::New("stun: transaction id mismatch");
  const uint16_t type = Read16(d, 0);
  if (type == kBindingError) return Error::New("stun: binding error answer");
  if (type != kBindingSuccess) return Error::New("stun: not a binding success answer");
  // Cookie and transaction id: the mask of XOR-MAPPED-ADDRESS.
  std::span<const uint8_t> mask = d.subspan(4, 16);
  std::optional<Addr> mapped, xor_mapped;
  for (size_t at = kStunHeaderLength; at < d.size();) {
    if (d.size() - at < 4) return Error::New("stun: malformed attribute");
    const uint16_t kind = Read16(d, at), length = Read16(d, at + 2);
    const size_t padded = (static_cast<size_t>(length) + 3) & ~size_t{3};
    if (d.size() - at - 4 < padded) return Error::New("stun: malformed attribute");
    std::span<const uint8_t> value = d.subspan(at + 4, length);
    if (kind == kXorMappedAddress && !xor_mapped) {
      auto a = DecodeAddress(value, mask);
      if (!a) return a.error();
      xor_mapped = *a;
    } else if (kind == kMappedAddress && !mapped) {
      auto a = DecodeAddress(value, {});
      if (!a) return a.error();
      mapped = *a;
    }
    at += 4 + padded;
  }
  if (xor_mapped) return *xor_mapped;
  if (mapped) return *mapped;
  return Error::New("stun: answer without a mapped address");
}

}  // namespace tarsel::transport::hysteria2::realm

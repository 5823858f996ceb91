/*
 * Parses, prints and tests CIDR prefixes. Contains compares the leading bits of two addresses
 * through their byte form, and relies on the length range that ParseIPPrefix enforces.
 */
#include "rules/common/ip_prefix.h"

#include <charconv>

#include "rules/common/payload.h"

namespace tarsel::rules::common {

IPBytes BytesOf(const boost::asio::ip::address& addr) {
  IPBytes out;
  if (addr.is_v4()) {
    const auto b = addr.to_v4().to_bytes();
    std::copy(b.begin(), b.end(), out.bytes.begin());
    out.size = 4;
  } else {
    out.bytes = addr.to_v6().to_bytes();
    out.size = 16;
  }
  return out;
}

bool IPPrefix::Contains(const boost::asio::ip::address& ip) const {
  // Without this check an IPv4 prefix would be compared with the first bytes of an IPv6 address.
  if (ip.is_v4() != addr.is_v4()) return false;
  const IPBytes a = BytesOf(addr);
  const IPBytes b = BytesOf(ip);
  const size_t whole = static_cast<size_t>(bits) / 8;
  for (size_t i = 0; i < whole; ++i) {
    if (a.bytes[i] != b.bytes[i]) return false;
  }
  const int rest = bits % 8;
  // Needed for full lengths: with /128, whole is 16 and the read below would run past the array.
  if (rest == 0) return true;
  // For /20, whole is 2 and rest is 4, so the mask is 0xF0 and the third byte is compared by its
  // upper half.
  const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
  return (a.bytes[whole] & mask) == (b.bytes[whole] & mask);
}

std::string IPPrefix::String() const {
  std::string text;
  if (addr.is_v4()) {
    text = addr.to_v4().to_string();
  } else {
    // Canonical text without the zone.
    text = boost::asio::ip::address_v6(addr.to_v6().to_bytes()).to_string();
  }
  return text + "/" + std::to_string(bits);
}

Result<IPPrefix> ParseIPPrefix(std::string_view text) {
  const size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return ErrPayload;
  const std::string address(text.substr(0, slash));
  const std::string_view length = text.substr(slash + 1);
  if (address.find('%') != std::string::npos) return ErrPayload;
  boost::system::error_code ec;
  const auto addr = boost::asio::ip::make_address(address, ec);
  if (ec) return ErrPayload;

  // Refuses leading zeros such as "08" but accepts "0"; at most three digits also keeps the number
  // far from overflow.
  if (length.empty() || length.size() > 3 || (length.size() > 1 && length[0] == '0')) {
    return ErrPayload;
  }
  for (char c : length) {
    if (c < '0' || c > '9') return ErrPayload;
  }
  int bits = -1;
  const auto [end, err] = std::from_chars(length.data(), length.data() + length.size(), bits);
  // The limit follows the family, so "/33" fails for IPv4 and passes for IPv6.
  const int maxBits = addr.is_v4() ? 32 : 128;
  if (err != std::errc() || end != length.data() + length.size() || bits < 0 || bits > maxBits) {
    return ErrPayload;
  }
  return IPPrefix{addr, bits};
}

}  // namespace tarsel::rules::common

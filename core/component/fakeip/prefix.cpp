#include "component/fakeip/prefix.h"

#include <charconv>

#include "component/fakeip/address_math.h"

namespace tarsel::component::fakeip {

using boost::asio::ip::address;

namespace {

int FamilyBits(const address& ip) {
  return ip.is_v4() ? 32 : 128;
}

AddressNumber HostMask(const address& ip, int bits) {
  int host_bits = FamilyBits(ip) - bits;
  if (host_bits <= 0) return 0;
  if (host_bits >= 128) return ~AddressNumber{0};
  return (AddressNumber{1} << host_bits) - 1;
}

}  // namespace

bool Prefix::IsValid() const {
  return Bits >= 0 && Bits <= FamilyBits(Addr);
}

Prefix Prefix::Masked() const {
  if (!IsValid()) return Prefix{};
  AddressNumber n = ToNumber(Addr) & ~HostMask(Addr, Bits);
  return Prefix{*FromNumber(n, Addr.is_v6()), Bits};
}

bool Prefix::Contains(const address& ip) const {
  if (!IsValid() || ip.is_v4() != Addr.is_v4()) return false;
  AddressNumber mask = ~HostMask(Addr, Bits);
  return (ToNumber(ip) & mask) == (ToNumber(Addr) & mask);
}

std::string Prefix::String() const {
  if (!IsValid()) return "invalid Prefix";
  return Addr.to_string() + "/" + std::to_string(Bits);
}

Result<Prefix> Prefix::Parse(std::string_view text) {
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return Errorf("invalid prefix %q: no slash", text);
  boost::system::error_code ec;
  address ip = boost::asio::ip::make_address(std::string(text.substr(0, slash)), ec);
  if (ec) return Errorf("invalid prefix %q: %s", text, ec.message());
  std::string_view len = text.substr(slash + 1);
  int bits = -1;
  auto [end, err] = std::from_chars(len.data(), len.data() + len.size(), bits);
  if (err != std::errc() || end != len.data() + len.size() || len.empty() || bits < 0 ||
      bits > FamilyBits(ip)) {
    return Errorf("invalid prefix %q: bad length %q", text, len);
  }
  return Prefix{ip, bits};
}

}  // namespace tarsel::component::fakeip

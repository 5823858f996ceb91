#include "adapter/inbound/policy.h"

#include <atomic>
#include <charconv>
#include <memory>
#include <string>

#include "constant/conn_addr.h"
#include "constant/metadata.h"

namespace tarsel::adapter::inbound {

namespace ip = boost::asio::ip;

namespace {

// Drops a zone and reduces IPv4-mapped addresses, so prefixes compare plain addresses.
ip::address Plain(const ip::address& a) {
  ip::address u = constant::Unmap(a);
  if (u.is_v6()) {
    auto v6 = u.to_v6();
    v6.scope_id(0);
    return v6;
  }
  return u;
}

template <size_t N>
bool SamePrefix(const std::array<unsigned char, N>& a, const std::array<unsigned char, N>& b,
                int bits) {
  for (size_t i = 0; bits > 0; ++i, bits -= 8) {
    const unsigned mask = bits >= 8 ? 0xff : (0xff << (8 - bits)) & 0xff;
    if ((a[i] & mask) != (b[i] & mask)) return false;
  }
  return true;
}

class PrefixList {
 public:
  void Set(std::vector<Prefix> v) {
    std::atomic_store(&list_, std::make_shared<const std::vector<Prefix>>(std::move(v)));
  }
  std::vector<Prefix> Get() const {
    auto l = std::atomic_load(&list_);
    return l ? *l : std::vector<Prefix>{};
  }

 private:
  std::shared_ptr<const std::vector<Prefix>> list_;
};

PrefixList skip_auth;
PrefixList allowed;
PrefixList disallowed;

std::optional<ip::address> ReadIP(const common::net::conn::Addr& addr) {
  constant::Metadata scratch;
  if (scratch.SetRemoteAddr(constant::ToNetAddr(addr))) return std::nullopt;
  return scratch.DstIP;
}

}  // namespace

bool Prefix::Contains(const ip::address& candidate) const {
  const ip::address a = Plain(candidate);
  if (a.is_v4() != addr.is_v4()) return false;
  if (a.is_v4()) return SamePrefix(a.to_v4().to_bytes(), addr.to_v4().to_bytes(), bits);
  return SamePrefix(a.to_v6().to_bytes(), addr.to_v6().to_bytes(), bits);
}

std::optional<Prefix> ParsePrefix(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  boost::system::error_code ec;
  const ip::address a = ip::make_address(std::string(text.substr(0, slash)), ec);
  if (ec) return std::nullopt;
  int bits = -1;
  const auto rest = text.substr(slash + 1);
  auto [ptr, err] = std::from_chars(rest.data(), rest.data() + rest.size(), bits);
  if (err != std::errc() || ptr != rest.data() + rest.size() || rest.empty()) return std::nullopt;
  if (bits < 0 || bits > (a.is_v4() ? 32 : 128)) return std::nullopt;
  return Prefix{a, bits};
}

void SetSkipAuthPrefixes(std::vector<Prefix> prefixes) {
  skip_auth.Set(std::move(prefixes));
}
std::vector<Prefix> SkipAuthPrefixes() {
  return skip_auth.Get();
}
void SetAllowedIPs(std::vector<Prefix> prefixes) {
  allowed.Set(std::move(prefixes));
}
std::vector<Prefix> AllowedIPs() {
  return allowed.Get();
}
void SetDisAllowedIPs(std::vector<Prefix> prefixes) {
  disallowed.Set(std::move(prefixes));
}
std::vector<Prefix> DisAllowedIPs() {
  return disallowed.Get();
}

bool PrefixesContains(const std::vector<Prefix>& prefixes, const std::optional<ip::address>& ip) {
  if (prefixes.empty() || !ip) return false;
  for (const auto& p : prefixes) {
    if (p.Contains(*ip)) return true;
  }
  return false;
}

bool IsRemoteAddrDisAllowed(const common::net::conn::Addr& addr) {
  const auto ip = ReadIP(addr);
  if (!ip) return false;
  return PrefixesContains(AllowedIPs(), ip) && !PrefixesContains(DisAllowedIPs(), ip);
}

bool SkipAuthRemoteAddr(const common::net::conn::Addr& addr) {
  return PrefixesContains(SkipAuthPrefixes(), ReadIP(addr));
}

}  // namespace tarsel::adapter::inbound

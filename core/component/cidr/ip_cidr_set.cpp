#include "component/cidr/ip_cidr_set.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>

#include "common/errors/errors.h"

namespace tarsel::component::cidr {

namespace {

uint64_t LoadBE64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i)
    v = v << 8 | p[i];
  return v;
}

// The largest key of the family, so that "to + 1" never wraps across families.
bool IsLast(const IpKey& k) {
  if (k.family == 4) return k.lo == 0xffffffffULL;
  return k.hi == ~0ULL && k.lo == ~0ULL;
}

IpKey Next(IpKey k) {
  if (++k.lo == 0) ++k.hi;
  return k;
}

Error PrefixError(std::string_view text, std::string_view why) {
  return Errorf("netip.ParsePrefix(%q): %s", std::string(text), std::string(why));
}

}  // namespace

IpKey IpKey::Of(const boost::asio::ip::address& addr) {
  IpKey k;
  if (addr.is_v4()) {
    k.family = 4;
    k.lo = addr.to_v4().to_uint();
    return k;
  }
  const auto bytes = addr.to_v6().to_bytes();
  k.family = 6;
  k.hi = LoadBE64(bytes.data());
  k.lo = LoadBE64(bytes.data() + 8);
  return k;
}

std::shared_ptr<IpCidrSet> NewIpCidrSet() {
  return std::make_shared<IpCidrSet>();
}

Error IpCidrSet::AddIpCidrForString(std::string_view text) {
  const size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return PrefixError(text, "no '/'");
  const std::string_view addr_text = text.substr(0, slash);
  const std::string_view bits_text = text.substr(slash + 1);
  if (addr_text.find('%') != std::string_view::npos) {
    return PrefixError(text, "IPv6 zones cannot be present in a prefix");
  }
  int bits = -1;
  const auto [end, ec] =
      std::from_chars(bits_text.data(), bits_text.data() + bits_text.size(), bits);
  // Plain decimal only: no sign, no leading zeros.
  if (ec != std::errc() || end != bits_text.data() + bits_text.size() || bits_text.empty() ||
      (bits_text.size() > 1 && bits_text[0] == '0') || bits < 0) {
    return PrefixError(text, "bad bits after slash: \"" + std::string(bits_text) + "\"");
  }
  boost::system::error_code parse_ec;
  const auto addr = boost::asio::ip::make_address(std::string(addr_text), parse_ec);
  if (parse_ec) {
    return PrefixError(text, "ParseAddr(\"" + std::string(addr_text) + "\"): unable to parse IP");
  }
  if (bits > (addr.is_v4() ? 32 : 128)) return PrefixError(text, "prefix length out of range");
  return AddIpCidr(addr, bits);
}

Error IpCidrSet::AddIpCidr(const boost::asio::ip::address& addr, int bits) {
  const int width = addr.is_v4() ? 32 : 128;
  if (bits < 0 || bits > width) {
    return Errorf("not valid ipcidr range: %s/%d", addr.to_string(), bits);
  }
  IpKey from = IpKey::Of(addr);
  IpKey to = from;
  if (addr.is_v4()) {
    const uint64_t host = bits == 32 ? 0 : (0xffffffffULL >> bits);
    from.lo &= ~host & 0xffffffffULL;
    to.lo = from.lo | host;
  } else {
    // Host bits of the two halves.
    const int hi_bits = std::min(bits, 64);
    const int lo_bits = std::max(bits - 64, 0);
    const uint64_t hi_host = hi_bits == 64 ? 0 : (~0ULL >> hi_bits);
    const uint64_t lo_host = lo_bits == 64 ? 0 : (~0ULL >> lo_bits);
    from.hi &= ~hi_host;
    from.lo &= ~lo_host;
    to.hi = from.hi | hi_host;
    to.lo = from.lo | lo_host;
  }
  rr_.push_back({from, to});
  return {};
}

Error IpCidrSet::Merge() {
  if (rr_.empty()) return {};
  std::vector<IpRange> sorted = rr_;
  for (const IpRange& r : sorted) {
    if (r.from.family != r.to.family || r.to < r.from) return Error::New("invalid range");
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const IpRange& a, const IpRange& b) { return a.from < b.from; });
  std::vector<IpRange> merged;
  merged.reserve(sorted.size());
  for (const IpRange& r : sorted) {
    if (!merged.empty()) {
      IpRange& last = merged.back();
      const bool touches =
          last.to.family == r.from.family && (IsLast(last.to) || !(Next(last.to) < r.from));
      if (touches) {
        if (last.to < r.to) last.to = r.to;
        continue;
      }
    }
    merged.push_back(r);
  }
  rr_ = std::move(merged);
  return {};
}

bool IpCidrSet::IsContain(const boost::asio::ip::address& addr) const {
  const IpKey key = IpKey::Of(addr);  // the zone (scope id) is not part of the key
  auto it = std::upper_bound(rr_.begin(), rr_.end(), key,
                             [](const IpKey& k, const IpRange& r) { return k < r.from; });
  if (it == rr_.begin()) return false;
  --it;
  return !(it->to < key);
}

const Error kIpSetEOF = Error::New("EOF");
const Error kIpSetUnexpectedEOF = Error::New("unexpected EOF");

namespace {

Error ReadFullBytes(std::istream& in, uint8_t* out, size_t n) {
  in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
  const size_t got = static_cast<size_t>(in.gcount());
  if (got == n) return {};
  return got == 0 ? kIpSetEOF : kIpSetUnexpectedEOF;
}

// An address in its 16-byte form; IPv4-mapped addresses become IPv4.
IpKey KeyOf16(const uint8_t* b) {
  IpKey k;
  const uint64_t hi = LoadBE64(b);
  const uint64_t lo = LoadBE64(b + 8);
  if (hi == 0 && (lo >> 32) == 0xffff) {
    k.family = 4;
    k.lo = lo & 0xffffffffULL;
    return k;
  }
  k.family = 6;
  k.hi = hi;
  k.lo = lo;
  return k;
}

}  // namespace

Result<std::shared_ptr<IpCidrSet>> ReadIpCidrSet(std::istream& in) {
  uint8_t version = 0;
  if (Error err = ReadFullBytes(in, &version, 1)) return err;
  if (version != 1) return Error::New("version is invalid");
  uint8_t count_bytes[8];
  if (Error err = ReadFullBytes(in, count_bytes, 8)) return err;
  const auto count = static_cast<int64_t>(LoadBE64(count_bytes));
  if (count <= 0) return Error::New("length is invalid");
  auto set = NewIpCidrSet();
  for (int64_t i = 0; i < count; ++i) {
    uint8_t range[32];
    if (Error err = ReadFullBytes(in, range, 32)) {
      return i == 0 || !Is(err, kIpSetEOF) ? err : kIpSetUnexpectedEOF;
    }
    set->rr_.push_back({KeyOf16(range), KeyOf16(range + 16)});
  }
  return set;
}

}  // namespace tarsel::component::cidr

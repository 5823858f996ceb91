#include "transport/wireguard/allowed_ips.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace tarsel::transport::wireguard {
namespace {

using IpAddr = boost::asio::ip::address;

std::array<uint8_t, 16> BytesOf(const IpAddr& ip, size_t& length) {
  std::array<uint8_t, 16> out{};
  if (ip.is_v4()) {
    auto b = ip.to_v4().to_bytes();
    std::copy(b.begin(), b.end(), out.begin());
    length = 4;
  } else {
    out = ip.to_v6().to_bytes();
    length = 16;
  }
  return out;
}

bool SamePrefix(const std::array<uint8_t, 16>& a, const std::array<uint8_t, 16>& b, int bits) {
  int i = 0;
  for (; bits >= 8; bits -= 8, ++i)
    if (a[i] != b[i]) return false;
  if (bits == 0) return true;
  const uint8_t mask = static_cast<uint8_t>(0xff << (8 - bits));
  return (a[i] & mask) == (b[i] & mask);
}

IpAddr Masked(const IpAddr& ip, int bits) {
  size_t length = 0;
  auto b = BytesOf(ip, length);
  for (size_t i = 0; i < length; ++i) {
    const int keep = std::clamp(bits - static_cast<int>(i) * 8, 0, 8);
    b[i] &= static_cast<uint8_t>(0xff00 >> keep);
  }
  if (length == 4)
    return boost::asio::ip::address_v4(
        boost::asio::ip::address_v4::bytes_type{b[0], b[1], b[2], b[3]});
  return boost::asio::ip::address_v6(b);
}

}  // namespace

bool IpPrefix::Contains(const IpAddr& ip) const {
  if (ip.is_v4() != address.is_v4()) return false;
  size_t n = 0;
  return SamePrefix(BytesOf(ip, n), BytesOf(address, n), bits);
}

std::optional<IpPrefix> ParseIpPrefix(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  boost::system::error_code ec;
  auto ip = boost::asio::ip::make_address(std::string(text.substr(0, slash)), ec);
  if (ec) return std::nullopt;
  const auto bits_text = text.substr(slash + 1);
  int bits = -1;
  auto [end, err] = std::from_chars(bits_text.data(), bits_text.data() + bits_text.size(), bits);
  if (err != std::errc() || end != bits_text.data() + bits_text.size() || bits_text.empty())
    return std::nullopt;
  const int max = ip.is_v4() ? 32 : 128;
  if (bits < 0 || bits > max) return std::nullopt;
  return IpPrefix{Masked(ip, bits), bits};
}

void AllowedIps::Insert(const IpPrefix& prefix, uint32_t peer) {
  for (auto& e : entries_) {
    if (e.prefix == prefix) {
      e.peer = peer;
      return;
    }
  }
  entries_.push_back({prefix, peer});
  // Longest prefixes first, so that the first match is the best one.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const Entry& a, const Entry& b) { return a.prefix.bits > b.prefix.bits; });
}

void AllowedIps::RemovePeer(uint32_t peer) {
  std::erase_if(entries_, [peer](const Entry& e) { return e.peer == peer; });
}

std::optional<uint32_t> AllowedIps::Lookup(const IpAddr& ip) const {
  for (const auto& e : entries_)
    if (e.prefix.Contains(ip)) return e.peer;
  return std::nullopt;
}

std::vector<IpPrefix> AllowedIps::PrefixesOf(uint32_t peer) const {
  std::vector<IpPrefix> out;
  for (const auto& e : entries_)
    if (e.peer == peer) out.push_back(e.prefix);
  return out;
}

}  // namespace tarsel::transport::wireguard

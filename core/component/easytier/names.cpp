/*
 * Converts between host names, names under the overlay zone and IPv4 addresses, working on a node
 * list that the caller passes in. Names are normalised before they are compared, so the plain
 * equality and suffix tests need not care about case, outer blanks or one trailing dot.
 * OverlayNames supplies both the candidates of the forward lookup and the answer of the reverse
 * one, which keeps the two in step. Nothing is kept between calls, and both lookups scan the list
 * in order and return the first match.
 */
#include "component/easytier/names.h"

#include <charconv>

#include "common/utils/text.h"

namespace tarsel::component::easytier {

namespace ip = boost::asio::ip;
using common::utils::AsciiLower;
using common::utils::TrimSpace;

namespace {

// The address as plain IPv4, when it is IPv4 or IPv4-mapped.
std::optional<ip::address_v4> AsIPv4(const ip::address& address) {
  // IPv4 has to be dealt with first, because to_v6() throws on an IPv4 address.
  if (address.is_v4()) return address.to_v4();
  if (address.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  return std::nullopt;
}

}  // namespace

std::string NormalizeDNSName(std::string_view name) {
  std::string_view t = TrimSpace(name);
  // Trimming comes first so that a dot followed by blanks is still the last character. Just one
  // dot goes: "a.." becomes "a.".
  if (t.ends_with('.')) t.remove_suffix(1);
  return AsciiLower(t);
}

std::string NormalizeZone(std::string_view zone) {
  std::string z = NormalizeDNSName(zone);
  // A zone of blanks or a single dot also normalises to nothing and gives "et.net", so the result
  // is never empty.
  return z.empty() ? NormalizeDNSName(kDefaultOverlayZone) : z;
}

std::vector<std::string> OverlayNames(std::string_view hostname, std::string_view zone) {
  std::string h = NormalizeDNSName(hostname);
  if (h.empty()) return {};
  const std::string z = NormalizeZone(zone);
  std::vector<std::string> names{h};
  // The qualified name goes last, and LookupOverlayPTR relies on that. In zone "z", "nodea" gives
  // "nodea" and "nodea.z", while "nodea.z" gives itself alone.
  if (h != z && !h.ends_with("." + z)) names.push_back(h + "." + z);
  return names;
}

bool IsMagicDNS(std::string_view name, std::string_view zone) {
  const std::string n = NormalizeDNSName(name);
  if (n.empty()) return false;
  const std::string z = NormalizeZone(zone);
  // The dot in the suffix keeps the match on a label boundary: "x.z" lies under "z", "xz" does
  // not.
  return n == z || n.ends_with("." + z);
}

std::optional<ip::address_v4> LookupOverlayHost(std::string_view name, std::string_view zone,
                                                const std::vector<Node>& nodes) {
  const std::string n = NormalizeDNSName(name);
  if (n.empty()) return std::nullopt;
  for (const Node& node : nodes) {
    // A node without an IPv4 address is passed over rather than ending the search, so a later node
    // of the same name can still answer.
    if (!node.IPv4 || !node.IPv4->is_v4()) continue;
    for (const std::string& candidate : OverlayNames(node.Hostname, zone)) {
      if (candidate == n) return node.IPv4->to_v4();
    }
  }
  return std::nullopt;
}

std::optional<std::string> LookupOverlayPTR(const ip::address& address, std::string_view zone,
                                            const std::vector<Node>& nodes) {
  if (!address.is_v4()) return std::nullopt;
  for (const Node& node : nodes) {
    if (!node.IPv4 || *node.IPv4 != address) continue;
    std::vector<std::string> names = OverlayNames(node.Hostname, zone);
    // A nameless node does not end the search either; another node may hold the same address.
    if (names.empty()) continue;
    return names.back() + ".";
  }
  return std::nullopt;
}

Result<ip::address> ParseNodeIPv4(std::string_view text) {
  std::string_view t = TrimSpace(text);
  if (t.empty()) return Error::New("easytier: empty overlay IPv4 address");
  std::string_view address_text = t;
  if (const size_t slash = t.find('/'); slash != std::string_view::npos) {
    std::string_view bits = t.substr(slash + 1);
    unsigned length = 0;
    auto [end, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), length);
    boost::system::error_code parse_ec;
    const ip::address prefix_address = ip::make_address(std::string(t.substr(0, slash)), parse_ec);
    if (!parse_ec && ec == std::errc{} && end == bits.data() + bits.size() && !bits.empty() &&
        length <= (prefix_address.is_v4() ? 32u : 128u)) {
      address_text = t.substr(0, slash);
    }
  }
  boost::system::error_code ec;
  const ip::address address = ip::make_address(std::string(address_text), ec);
  if (ec) return Errorf("ParseAddr(%q): %s", std::string(address_text), ec.message());
  if (auto v4 = AsIPv4(address)) return ip::address(*v4);
  return address;
}

std::optional<ip::address_v4> ParsePTRIPv4(std::string_view name) {
  const std::string n = NormalizeDNSName(name);
  constexpr std::string_view kSuffix = ".in-addr.arpa";
  if (!std::string_view(n).ends_with(kSuffix)) return std::nullopt;
  std::string_view labels = std::string_view(n).substr(0, n.size() - kSuffix.size());
  std::vector<std::string_view> parts = common::utils::SplitAll(labels, ".");
  if (parts.size() != 4) return std::nullopt;
  ip::address_v4::bytes_type bytes{};
  for (size_t i = 0; i < 4; ++i) {
    std::string_view part = parts[i];
    unsigned value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // The end check refuses trailing characters, as in "2x", which from_chars alone would read as
    // 2.
    if (part.empty() || ec != std::errc{} || end != part.data() + part.size() || value > 255)
      return std::nullopt;
    bytes[3 - i] = static_cast<unsigned char>(value);
  }
  return ip::address_v4(bytes);
}

ip::address_v4 IPv4FromUint32(uint32_t value) {
  return ip::address_v4(value);
}

}  // namespace tarsel::component::easytier

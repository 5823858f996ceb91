#include "transport/openvpn/push_reply.h"

#include <openssl/evp.h>

#include <charconv>

#include "common/strfmt/sprintf.h"
#include "transport/openvpn/normalize.h"
#include "transport/openvpn/text_split.h"

namespace tarsel::transport::openvpn {

namespace {

namespace ip = boost::asio::ip;

std::string_view StripTrailingZeros(std::string_view s) {
  while (!s.empty() && s.back() == '\0')
    s.remove_suffix(1);
  return s;
}

Result<ip::address> ParseAddr(std::string_view s) {
  boost::system::error_code ec;
  ip::address a = ip::make_address(std::string(s), ec);
  if (ec) return Errorf("ParseAddr(%q): %s", s, ec.message());
  return a;
}

template <class T>
bool ParseDecimal(std::string_view s, T& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

struct V4Pair {
  ip::address addr;
  ip::address_v4 mask;
};

Result<V4Pair> ParseV4Pair(std::string_view a, std::string_view m, const char* addr_msg,
                           const char* mask_msg, const char* v4_msg) {
  auto addr = ParseAddr(a);
  if (!addr) return Errorf(addr_msg, a, addr.error());
  auto mask = ParseAddr(m);
  if (!mask) return Errorf(mask_msg, m, mask.error());
  if (!addr->is_v4() || !mask->is_v4()) return Error::New(v4_msg);
  return V4Pair{*addr, mask->to_v4()};
}

// Standard base64 with padding (strict = true) or without it.
std::optional<std::string> Base64(std::string_view s, bool padded) {
  std::string in(s);
  if (!padded) {
    if (in.find('=') != std::string::npos || in.size() % 4 == 1) return std::nullopt;
    while (in.size() % 4 != 0)
      in += '=';
  } else if (in.size() % 4 != 0) {
    return std::nullopt;
  }
  for (char c : in)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=')
      return std::nullopt;
  std::string out(in.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()),
                                static_cast<int>(in.size()));
  if (n < 0) return std::nullopt;
  size_t pad = 0;
  for (size_t i = in.size(); i > 0 && in[i - 1] == '='; --i)
    ++pad;
  if (pad > 2) return std::nullopt;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

}  // namespace

std::string IPPrefix::String() const {
  return addr.to_string() + "/" + std::to_string(bits);
}

std::optional<int> ipv4MaskSize(const ip::address_v4& mask) {
  const uint32_t m = mask.to_uint();
  int ones = 0;
  bool zero_seen = false;
  for (int i = 31; i >= 0; --i) {
    if ((m >> i) & 1) {
      if (zero_seen) return std::nullopt;
      ++ones;
    } else {
      zero_seen = true;
    }
  }
  return ones;
}

Result<IPPrefix> parseIPv4Ifconfig(std::string_view address, std::string_view mask) {
  auto p = ParseV4Pair(address, mask, "parse pushed ipv4 address %q: %w",
                       "parse pushed ipv4 mask %q: %w",
                       "openvpn ifconfig requires ipv4 address and mask");
  if (!p) return p.error();
  // A mask that is no netmask is the peer's address of a point-to-point setting.
  return IPPrefix{p->addr, ipv4MaskSize(p->mask).value_or(32)};
}

Result<IPPrefix> parseIPv4Route(std::string_view network, std::string_view mask) {
  auto p = ParseV4Pair(network, mask, "parse route network %q: %w", "parse route mask %q: %w",
                       "openvpn route requires ipv4 address and mask");
  if (!p) return p.error();
  auto bits = ipv4MaskSize(p->mask);
  if (!bits) return Errorf("invalid route mask %q", mask);
  return IPPrefix{p->addr, *bits};
}

Result<std::string> decodeAuthTokenUser(std::string_view text) {
  text = TrimSpace(text);
  if (auto d = Base64(text, true)) return *d;
  if (auto d = Base64(text, false)) return *d;
  return Error::New("illegal base64 data");
}

std::vector<std::string> splitPushOptions(std::string_view text) {
  text = StripTrailingZeros(text);
  std::vector<std::string> out;
  const std::vector<std::string_view> pieces = SplitAll(text, ",");
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i == 0 && pieces[i] == "PUSH_REPLY") continue;
    const std::string_view piece = TrimSpace(pieces[i]);
    if (!piece.empty()) out.emplace_back(piece);
  }
  return out;
}

Result<PushReply> parsePushReplyInner(std::string_view text) {
  text = StripTrailingZeros(text);
  if (text.substr(0, 10) != "PUSH_REPLY") return Errorf("unexpected openvpn push message %q", text);
  PushReply r;
  r.Raw = std::string(text);
  r.HasPushReply = true;
  for (const std::string& option : splitPushOptions(text)) {
    const std::vector<std::string_view> w = SplitFields(option);
    if (w.empty()) continue;
    const std::string_view key = w[0];
    if (key == "ifconfig" && w.size() >= 3) {
      auto p = parseIPv4Ifconfig(w[1], w[2]);
      if (!p) return p.error();
      r.Prefixes.push_back(*p);
    } else if (key == "ifconfig-ipv6" && w.size() >= 2) {
      const std::string_view v = w[1];
      const size_t slash = v.find('/');
      auto a = ParseAddr(v.substr(0, slash));
      int bits = -1;
      if (!a || slash == std::string_view::npos || !ParseDecimal(v.substr(slash + 1), bits) ||
          bits < 0 || bits > (a->is_v4() ? 32 : 128))
        return Errorf("parse pushed ipv6 address %q: %w", v,
                      a ? Errorf("netip.ParsePrefix(%q): bad prefix", v) : a.error());
      r.Prefixes.push_back({*a, bits});
    } else if (key == "route" && w.size() >= 3) {
      if (auto p = parseIPv4Route(w[1], w[2])) r.Routes.push_back(*p);
    } else if (key == "route-ipv6" && w.size() >= 2) {
      const std::string_view v = w[1];
      const size_t slash = v.find('/');
      auto a = ParseAddr(v.substr(0, slash));
      int bits = -1;
      if (a && slash != std::string_view::npos && ParseDecimal(v.substr(slash + 1), bits) &&
          bits >= 0 && bits <= (a->is_v4() ? 32 : 128))
        r.Routes.push_back({*a, bits});
    } else if (key == "dhcp-option" && w.size() >= 3 && w[1] == "DNS") {
      if (auto a = ParseAddr(w[2])) r.DNS.push_back(*a);
    } else if (key == "peer-id" && w.size() >= 2) {
      uint64_t id = 0;
      if (!ParseDecimal(w[1], id))
        return Errorf("parse pushed peer-id %q: %w", w[1], Errorf("invalid syntax"));
      if (id > 0xFFFFFF)
        return Errorf("parse pushed peer-id %q: %w", w[1], Errorf("value out of range"));
      r.PeerID = static_cast<uint32_t>(id);
    } else if (key == "cipher" && w.size() >= 2) {
      r.Cipher = std::string(w[1]);
    } else if ((key == "data-ciphers" || key == "ncp-ciphers") && w.size() >= 2) {
      for (std::string_view entry : SplitAll(w[1], ":")) {
        const std::string_view name = TrimSpace(entry);
        if (!name.empty()) r.DataCiphers.emplace_back(name);
      }
    } else if (key == "auth-token" && w.size() >= 2) {
      r.AuthTokenPass = std::string(w[1]);
    } else if (key == "auth-token-user" && w.size() >= 2) {
      auto u = decodeAuthTokenUser(w[1]);
      if (!u) return Errorf("decode auth-token-user: %w", u.error());
      r.AuthTokenUser = std::move(*u);
    } else if (key == "redirect-gateway") {
      r.Redirect = true;
    } else if (key == "block-ipv6") {
      r.BlockIPv6 = true;
    } else if (key == "push-continuation") {
      if (w.size() != 2) return Error::New("invalid push-continuation");
      int n = -1;
      if (!ParseDecimal(w[1], n) || n < 0 || n > 2)
        return Errorf("invalid push-continuation %q", w[1]);
      r.PushContinuation = n;
    }
  }
  return r;
}

}  // namespace tarsel::transport::openvpn

#include "listener/shadowsocks/ss_url.h"

#include "common/utils/hex_value.h"

namespace tarsel::listener::shadowsocks {

namespace {

using common::utils::HexValue;

// Percent-decoding of a URL's user information, written here since no library in use offers a
// URL parser.
Result<std::string> Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Two digits must follow: "%4" is refused, while "%40" gives 4 * 16 + 0 = 64, which is '@'.
    if (i + 2 >= s.size()) return Errorf("invalid URL escape %q", s.substr(i));
    const int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return Errorf("invalid URL escape %q", s.substr(i, 3));
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

}  // namespace

Result<SSURL> ParseSSURL(std::string_view text) {
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0)
    return Errorf("parse %q: missing scheme", text);
  std::string_view authority = text.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  SSURL url;
  // Taking the last '@' keeps an unescaped one inside the password: "c:p@q@h:1" has the address
  // "h:1".
  const auto at = authority.rfind('@');
  url.address = std::string(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (at == std::string_view::npos) return url;
  const std::string_view userinfo = authority.substr(0, at);
  // Only the first colon splits, so a password may be a colon-separated key list. With no colon,
  // all of it is the cipher.
  const auto colon = userinfo.find(':');
  auto cipher = Unescape(userinfo.substr(0, colon));
  if (!cipher) return cipher.error();
  url.cipher = *cipher;
  if (colon != std::string_view::npos) {
    auto password = Unescape(userinfo.substr(colon + 1));
    if (!password) return password.error();
    url.password = *password;
  }
  return url;
}

// Text that does not parse, including empty text, yields default settings and the error is
// dropped.
config::ShadowsocksServer SettingsFromSSConfig(std::string_view text) {
  config::ShadowsocksServer settings;
  auto url = ParseSSURL(text);
  if (!url) return settings;
  settings.Enable = !text.empty();
  settings.Listen = url->address;
  settings.Cipher = url->cipher;
  settings.Password = url->password;
  settings.Udp = true;
  return settings;
}

}  // namespace tarsel::listener::shadowsocks

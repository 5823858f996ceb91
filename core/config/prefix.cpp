#include "config/prefix.h"

#include <charconv>

#include "common/errors/result.h"

namespace tarsel::config {

Result<Prefix> Prefix::Parse(std::string_view text) {
  const size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) {
    return Errorf("netip.ParsePrefix(%q): no '/'", text);
  }
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(std::string(text.substr(0, slash)), ec);
  if (ec) return Errorf("netip.ParsePrefix(%q): invalid address", text);
  const std::string_view bits_text = text.substr(slash + 1);
  int bits = -1;
  auto [end, err] = std::from_chars(bits_text.data(), bits_text.data() + bits_text.size(), bits);
  const int max_bits = address.is_v4() ? 32 : 128;
  if (bits_text.empty() || err != std::errc() || end != bits_text.data() + bits_text.size() ||
      bits < 0 || bits > max_bits || (bits_text.size() > 1 && bits_text[0] == '0')) {
    return Errorf("netip.ParsePrefix(%q): bad bits after slash: %q", text, bits_text);
  }
  return Prefix{address, bits};
}

Error Prefix::UnmarshalText(std::string_view text) {
  Result<Prefix> p = Parse(text);
  if (!p) return p.error();
  *this = *p;
  return {};
}

std::string Prefix::String() const {
  return address.to_string() + "/" + std::to_string(bits);
}

}  // namespace tarsel::config

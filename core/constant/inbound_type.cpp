#include "constant/inbound_type.h"

#include <array>

namespace tarsel::constant {
namespace {

struct TypeName {
  const char* text;
  const char* upper;
};

// Indexed by the Type value.
constexpr std::array<TypeName, 21> kTypeNames{{
    {"HTTP", "HTTP"},
    {"HTTPS", "HTTPS"},
    {"Socks4", "SOCKS4"},
    {"Socks5", "SOCKS5"},
    {"ShadowSocks", "SHADOWSOCKS"},
    {"Snell", "SNELL"},
    {"Vmess", "VMESS"},
    {"Vless", "VLESS"},
    {"Redir", "REDIR"},
    {"TProxy", "TPROXY"},
    {"Trojan", "TROJAN"},
    {"Tunnel", "TUNNEL"},
    {"Tun", "TUN"},
    {"Tuic", "TUIC"},
    {"Hysteria2", "HYSTERIA2"},
    {"AnyTLS", "ANYTLS"},
    {"Mieru", "MIERU"},
    {"Sudoku", "SUDOKU"},
    {"TrustTunnel", "TRUSTTUNNEL"},
    {"ShadowQuic", "SHADOWQUIC"},
    {"Inner", "INNER"},
}};

}  // namespace

std::string Type::String() const {
  if (value_ < 0 || value_ >= static_cast<int32_t>(kTypeNames.size())) return "Unknown";
  return kTypeNames[value_].text;
}

Result<Type> ParseType(std::string_view name) {
  for (size_t i = 0; i < kTypeNames.size(); ++i) {
    if (name == kTypeNames[i].upper) return Type(static_cast<int32_t>(i));
  }
  return Errorf("unknown type: %s", name);
}

}  // namespace tarsel::constant

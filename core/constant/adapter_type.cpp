#include "constant/adapter_type.h"

#include <array>
#include <string_view>

namespace tarsel::constant {
namespace {

constexpr std::array<std::string_view, 37> kAdapterTypes = {
    "Direct",      "Reject",      "RejectDrop",   "Compatible", "Pass",      "PassRule",
    "Rematch",     "Dns",         "Relay",        "Selector",   "Fallback",  "URLTest",
    "LoadBalance", "Shadowsocks", "ShadowsocksR", "Snell",      "Socks5",    "Http",
    "Vmess",       "Vless",       "Trojan",       "Hysteria",   "Hysteria2", "WireGuard",
    "Tuic",        "Ssh",         "Mieru",        "AnyTLS",     "Sudoku",    "Masque",
    "TrustTunnel", "ShadowQuic",  "OpenVPN",      "Tailscale",  "ZeroTier",  "EasyTier",
    "GostRelay",
};

constexpr std::array<std::string_view, 36> kRuleTypes = {
    "Domain",
    "DomainSuffix",
    "DomainKeyword",
    "DomainRegex",
    "DomainWildcard",
    "GeoSite",
    "GeoIP",
    "SrcGeoIP",
    "IPASN",
    "SrcIPASN",
    "IPCIDR",
    "SrcIPCIDR",
    "IPSuffix",
    "SrcIPSuffix",
    "SrcPort",
    "DstPort",
    "InPort",
    "DSCP",
    "InUser",
    "InName",
    "InType",
    "ProcessName",
    "ProcessPath",
    "ProcessNameRegex",
    "ProcessPathRegex",
    "ProcessNameWildcard",
    "ProcessPathWildcard",
    "RematchName",
    "RuleSet",
    "Network",
    "Uid",
    "SubRules",
    "Match",
    "AND",
    "OR",
    "NOT",
};

template <size_t N>
std::string Lookup(const std::array<std::string_view, N>& table, int v) {
  if (v < 0 || static_cast<size_t>(v) >= N) return "Unknown";
  return std::string(table[static_cast<size_t>(v)]);
}

}  // namespace

std::string String(AdapterType t) {
  return Lookup(kAdapterTypes, static_cast<int>(t));
}
std::string String(RuleType t) {
  return Lookup(kRuleTypes, static_cast<int>(t));
}

}  // namespace tarsel::constant

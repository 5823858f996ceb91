#pragma once
// The kinds of outbound adapters and groups, and the kinds of rules, with their texts.
#include <string>

namespace tarsel::constant {

enum class AdapterType : int {
  Direct,
  Reject,
  RejectDrop,
  Compatible,
  Pass,
  PassRule,
  Rematch,
  Dns,
  Relay,
  Selector,
  Fallback,
  URLTest,
  LoadBalance,
  Shadowsocks,
  ShadowsocksR,
  Snell,
  Socks5,
  Http,
  Vmess,
  Vless,
  Trojan,
  Hysteria,
  Hysteria2,
  WireGuard,
  Tuic,
  Ssh,
  Mieru,
  AnyTLS,
  Sudoku,
  Masque,
  TrustTunnel,
  ShadowQuic,
  OpenVPN,
  Tailscale,
  ZeroTier,
  EasyTier,
  GostRelay,
};

// The adapter's "type" text; "Unknown" outside the table.
std::string String(AdapterType t);

enum class RuleType : int {
  Domain,
  DomainSuffix,
  DomainKeyword,
  DomainRegex,
  DomainWildcard,
  GeoSite,
  GeoIP,
  SrcGeoIP,
  IPASN,
  SrcIPASN,
  IPCIDR,
  SrcIPCIDR,
  IPSuffix,
  SrcIPSuffix,
  SrcPort,
  DstPort,
  InPort,
  DSCP,
  InUser,
  InName,
  InType,
  ProcessName,
  ProcessPath,
  ProcessNameRegex,
  ProcessPathRegex,
  ProcessNameWildcard,
  ProcessPathWildcard,
  RematchName,
  RuleSet,
  Network,
  Uid,
  SubRules,
  Match,
  AND,
  OR,
  NOT,
};

// "Unknown" outside the table.
std::string String(RuleType t);

}  // namespace tarsel::constant

#pragma once
// The typed "dns", "tun" and "sniffer" sections of the configuration with their defaults.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/errors/errors.h"
#include "common/structure/decoder.h"
#include "common/structure/value.h"
#include "config/prefix.h"
#include "constant/dns.h"
#include "constant/tun_stack.h"

namespace tarsel::config {

using common::structure::FieldTable;
using Texts = std::vector<std::string>;

// The TUN stack as a configuration value ("gVisor", "System", "Mixed", "Mips", any case).
struct TunStackSetting {
  constant::TUNStack value = constant::TUNStack::gVisor;
  Error UnmarshalText(std::string_view text);
  std::string String() const { return constant::String(value); }
  friend bool operator==(const TunStackSetting&, const TunStackSetting&) = default;
};

struct RawFallbackFilter {
  bool GeoIP = true;
  std::string GeoIPCode = "CN";
  Texts IPCIDR;
  Texts Domain;
  Texts GeoSite;
  static const FieldTable& StructureFields();
  friend bool operator==(const RawFallbackFilter&, const RawFallbackFilter&) = default;
};

struct RawDNS {
  bool Enable = false;
  bool PreferH3 = false;
  bool IPv6 = false;
  uint32_t IPv6Timeout = 100;
  bool UseHosts = true;
  bool UseSystemHosts = true;
  bool RespectRules = false;
  Texts NameServer = {"https://doh.pub/dns-query", "tls://223.5.5.5:853"};
  Texts Fallback;
  RawFallbackFilter FallbackFilter;
  bool FallbackLazyQuery = false;
  std::string Listen;
  int64_t ListenRoutingMark = 0;
  constant::DNSMode EnhancedMode = constant::DNSMapping;
  std::string FakeIPRange = "198.18.0.1/16";
  std::string FakeIPRange6;
  Texts FakeIPFilter = {"dns.msftncsi.com", "www.msftncsi.com", "www.msftconnecttest.com"};
  constant::FilterMode FakeIPFilterMode{0};
  int64_t FakeIPTTL = 1;
  Texts DefaultNameserver = {"114.114.114.114", "223.5.5.5", "8.8.8.8", "1.0.0.1"};
  std::string CacheAlgorithm;
  int64_t CacheMaxSize = 0;
  // Key to a server text or a list of them, in document order.
  std::optional<common::structure::Value> NameServerPolicy;
  Texts ProxyServerNameserver;
  std::optional<common::structure::Value> ProxyServerNameserverPolicy;
  Texts DirectNameServer;
  bool DirectNameServerFollowPolicy = false;
  static const FieldTable& StructureFields();
  friend bool operator==(const RawDNS&, const RawDNS&) = default;
};

// The "tun" section. Its keys are listed once for every TUN record, in
// listener/config/tun_fields.h.
struct RawTun {
  bool Enable = false;
  std::string Device;
  TunStackSetting Stack;
  Texts DNSHijack = {"0.0.0.0:53"};
  bool AutoRoute = true;
  bool AutoDetectInterface = true;
  uint32_t MTU = 0;
  bool GSO = false;
  uint32_t GSOMaxSize = 0;
  std::optional<std::vector<Prefix>> Inet6Address =
      std::vector<Prefix>{*Prefix::Parse("fdfe:dcba:9876::1/126")};
  int64_t IPRoute2TableIndex = 0;
  int64_t IPRoute2RuleIndex = 0;
  bool AutoRedirect = false;
  uint32_t AutoRedirectInputMark = 0;
  uint32_t AutoRedirectOutputMark = 0;
  int64_t AutoRedirectIPRoute2FallbackRuleIndex = 0;
  Texts LoopbackAddress;
  bool StrictRoute = false;
  std::vector<Prefix> RouteAddress;
  Texts RouteAddressSet;
  std::vector<Prefix> RouteExcludeAddress;
  Texts RouteExcludeAddressSet;
  Texts IncludeInterface;
  Texts ExcludeInterface;
  std::vector<uint32_t> IncludeUID;
  Texts IncludeUIDRange;
  std::vector<uint32_t> ExcludeUID;
  Texts ExcludeUIDRange;
  std::vector<uint16_t> ExcludeSrcPort;
  Texts ExcludeSrcPortRange;
  std::vector<uint16_t> ExcludeDstPort;
  Texts ExcludeDstPortRange;
  std::vector<int64_t> IncludeAndroidUser;
  Texts IncludePackage;
  Texts ExcludePackage;
  Texts IncludeMACAddress;
  Texts ExcludeMACAddress;
  bool EndpointIndependentNat = false;
  int64_t UDPTimeout = 0;
  int64_t ICMPTimeout = 0;
  bool DisableICMPForwarding = false;
  int64_t FileDescriptor = 0;
  std::vector<Prefix> Inet4RouteAddress;
  std::vector<Prefix> Inet6RouteAddress;
  std::vector<Prefix> Inet4RouteExcludeAddress;
  std::vector<Prefix> Inet6RouteExcludeAddress;
  bool RecvMsgX = true;
  bool SendMsgX = false;
  int64_t ProcessorsPerChannel = 1;
  static const FieldTable& StructureFields();
  friend bool operator==(const RawTun&, const RawTun&) = default;
};

struct RawSniffingConfig {
  Texts Ports;
  std::optional<bool> OverrideDest;
  static const FieldTable& StructureFields();
  friend bool operator==(const RawSniffingConfig&, const RawSniffingConfig&) = default;
};

struct RawSniffer {
  bool Enable = false;
  bool OverrideDest = true;
  std::optional<Texts> Sniffing;
  Texts ForceDomain;
  std::optional<Texts> SkipSrcAddress;
  std::optional<Texts> SkipDstAddress;
  Texts SkipDomain;
  Texts Ports;
  bool ForceDnsMapping = true;
  bool ParsePureIp = true;
  std::map<std::string, RawSniffingConfig> Sniff;
  static const FieldTable& StructureFields();
  friend bool operator==(const RawSniffer&, const RawSniffer&) = default;
};

}  // namespace tarsel::config

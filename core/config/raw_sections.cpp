#include "config/raw_sections.h"

namespace tarsel::config {

namespace {

using common::structure::Field;

std::string Key(std::string_view key, bool omit_empty = false) {
  const std::string k = std::string(key) + (omit_empty ? ",omitempty" : "");
  return "yaml:\"" + k + "\" json:\"" + k + "\"";
}
std::string Omit(std::string_view key) {
  return Key(key, true);
}

}  // namespace

Error TunStackSetting::UnmarshalText(std::string_view text) {
  Result<constant::TUNStack> s = constant::UnmarshalText(text);
  if (!s) return s.error();
  value = *s;
  return {};
}

const FieldTable& RawFallbackFilter::StructureFields() {
  using R = RawFallbackFilter;
  static const FieldTable t = {
      Field("GeoIP", &R::GeoIP, Key("geoip")),
      Field("GeoIPCode", &R::GeoIPCode, Key("geoip-code")),
      Field("IPCIDR", &R::IPCIDR, Key("ipcidr")),
      Field("Domain", &R::Domain, Key("domain")),
      Field("GeoSite", &R::GeoSite, Key("geosite")),
  };
  return t;
}

const FieldTable& RawDNS::StructureFields() {
  using R = RawDNS;
  static const FieldTable t = {
      Field("Enable", &R::Enable, Key("enable")),
      Field("PreferH3", &R::PreferH3, Key("prefer-h3")),
      Field("IPv6", &R::IPv6, Key("ipv6")),
      Field("IPv6Timeout", &R::IPv6Timeout, Key("ipv6-timeout")),
      Field("UseHosts", &R::UseHosts, Key("use-hosts")),
      Field("UseSystemHosts", &R::UseSystemHosts, Key("use-system-hosts")),
      Field("RespectRules", &R::RespectRules, Key("respect-rules")),
      Field("NameServer", &R::NameServer, Key("nameserver")),
      Field("Fallback", &R::Fallback, Key("fallback")),
      Field("FallbackFilter", &R::FallbackFilter, Key("fallback-filter")),
      Field("FallbackLazyQuery", &R::FallbackLazyQuery, Key("fallback-lazy-query")),
      Field("Listen", &R::Listen, Key("listen")),
      Field("ListenRoutingMark", &R::ListenRoutingMark, Key("listen-routing-mark")),
      Field("EnhancedMode", &R::EnhancedMode, Key("enhanced-mode")),
      Field("FakeIPRange", &R::FakeIPRange, Key("fake-ip-range")),
      Field("FakeIPRange6", &R::FakeIPRange6, Key("fake-ip-range6")),
      Field("FakeIPFilter", &R::FakeIPFilter, Key("fake-ip-filter")),
      Field("FakeIPFilterMode", &R::FakeIPFilterMode, Key("fake-ip-filter-mode")),
      Field("FakeIPTTL", &R::FakeIPTTL, Key("fake-ip-ttl")),
      Field("DefaultNameserver", &R::DefaultNameserver, Key("default-nameserver")),
      Field("CacheAlgorithm", &R::CacheAlgorithm, Key("cache-algorithm")),
      Field("CacheMaxSize", &R::CacheMaxSize, Key("cache-max-size")),
      Field("NameServerPolicy", &R::NameServerPolicy, Key("nameserver-policy")),
      Field("ProxyServerNameserver", &R::ProxyServerNameserver, Key("proxy-server-nameserver")),
      Field("ProxyServerNameserverPolicy", &R::ProxyServerNameserverPolicy,
            Key("proxy-server-nameserver-policy")),
      Field("DirectNameServer", &R::DirectNameServer, Key("direct-nameserver")),
      Field("DirectNameServerFollowPolicy", &R::DirectNameServerFollowPolicy,
            Key("direct-nameserver-follow-policy")),
  };
  return t;
}

const FieldTable& RawTun::StructureFields() {
  using R = RawTun;
  static const FieldTable t = {
      Field("Enable", &R::Enable, Key("enable")),
      Field("Device", &R::Device, Key("device")),
      Field("Stack", &R::Stack, Key("stack")),
      Field("DNSHijack", &R::DNSHijack, Key("dns-hijack")),
      Field("AutoRoute", &R::AutoRoute, Key("auto-route")),
      Field("AutoDetectInterface", &R::AutoDetectInterface, Key("auto-detect-interface")),
      Field("MTU", &R::MTU, Omit("mtu")),
      Field("GSO", &R::GSO, Omit("gso")),
      Field("GSOMaxSize", &R::GSOMaxSize, Omit("gso-max-size")),
      Field("Inet6Address", &R::Inet6Address, Omit("inet6-address")),
      Field("IPRoute2TableIndex", &R::IPRoute2TableIndex, Omit("iproute2-table-index")),
      Field("IPRoute2RuleIndex", &R::IPRoute2RuleIndex, Omit("iproute2-rule-index")),
      Field("AutoRedirect", &R::AutoRedirect, Omit("auto-redirect")),
      Field("AutoRedirectInputMark", &R::AutoRedirectInputMark, Omit("auto-redirect-input-mark")),
      Field("AutoRedirectOutputMark", &R::AutoRedirectOutputMark,
            Omit("auto-redirect-output-mark")),
      Field("AutoRedirectIPRoute2FallbackRuleIndex", &R::AutoRedirectIPRoute2FallbackRuleIndex,
            Omit("auto-redirect-iproute2-fallback-rule-index")),
      Field("LoopbackAddress", &R::LoopbackAddress, Omit("loopback-address")),
      Field("StrictRoute", &R::StrictRoute, Omit("strict-route")),
      Field("RouteAddress", &R::RouteAddress, Omit("route-address")),
      Field("RouteAddressSet", &R::RouteAddressSet, Omit("route-address-set")),
      Field("RouteExcludeAddress", &R::RouteExcludeAddress, Omit("route-exclude-address")),
      Field("RouteExcludeAddressSet", &R::RouteExcludeAddressSet,
            Omit("route-exclude-address-set")),
      Field("IncludeInterface", &R::IncludeInterface, Omit("include-interface")),
      Field("ExcludeInterface", &R::ExcludeInterface, Omit("exclude-interface")),
      Field("IncludeUID", &R::IncludeUID, Omit("include-uid")),
      Field("IncludeUIDRange", &R::IncludeUIDRange, Omit("include-uid-range")),
      Field("ExcludeUID", &R::ExcludeUID, Omit("exclude-uid")),
      Field("ExcludeUIDRange", &R::ExcludeUIDRange, Omit("exclude-uid-range")),
      Field("ExcludeSrcPort", &R::ExcludeSrcPort, Omit("exclude-src-port")),
      Field("ExcludeSrcPortRange", &R::ExcludeSrcPortRange, Omit("exclude-src-port-range")),
      Field("ExcludeDstPort", &R::ExcludeDstPort, Omit("exclude-dst-port")),
      Field("ExcludeDstPortRange", &R::ExcludeDstPortRange, Omit("exclude-dst-port-range")),
      Field("IncludeAndroidUser", &R::IncludeAndroidUser, Omit("include-android-user")),
      Field("IncludePackage", &R::IncludePackage, Omit("include-package")),
      Field("ExcludePackage", &R::ExcludePackage, Omit("exclude-package")),
      Field("IncludeMACAddress", &R::IncludeMACAddress, Omit("include-mac-address")),
      Field("ExcludeMACAddress", &R::ExcludeMACAddress, Omit("exclude-mac-address")),
      Field("EndpointIndependentNat", &R::EndpointIndependentNat, Omit("endpoint-independent-nat")),
      Field("UDPTimeout", &R::UDPTimeout, Omit("udp-timeout")),
      Field("ICMPTimeout", &R::ICMPTimeout, Omit("icmp-timeout")),
      Field("DisableICMPForwarding", &R::DisableICMPForwarding, Omit("disable-icmp-forwarding")),
      Field("FileDescriptor", &R::FileDescriptor, Key("file-descriptor")),
      Field("Inet4RouteAddress", &R::Inet4RouteAddress, Omit("inet4-route-address")),
      Field("Inet6RouteAddress", &R::Inet6RouteAddress, Omit("inet6-route-address")),
      Field("Inet4RouteExcludeAddress", &R::Inet4RouteExcludeAddress,
            Omit("inet4-route-exclude-address")),
      Field("Inet6RouteExcludeAddress", &R::Inet6RouteExcludeAddress,
            Omit("inet6-route-exclude-address")),
      Field("RecvMsgX", &R::RecvMsgX, Omit("recvmsgx")),
      Field("SendMsgX", &R::SendMsgX, Omit("sendmsgx")),
      Field("ProcessorsPerChannel", &R::ProcessorsPerChannel, Omit("processors-per-channel")),
  };
  return t;
}

const FieldTable& RawSniffingConfig::StructureFields() {
  using R = RawSniffingConfig;
  static const FieldTable t = {
      Field("Ports", &R::Ports, Key("ports")),
      Field("OverrideDest", &R::OverrideDest, Key("override-destination")),
  };
  return t;
}

const FieldTable& RawSniffer::StructureFields() {
  using R = RawSniffer;
  static const FieldTable t = {
      Field("Enable", &R::Enable, Key("enable")),
      Field("OverrideDest", &R::OverrideDest, Key("override-destination")),
      Field("Sniffing", &R::Sniffing, Key("sniffing")),
      Field("ForceDomain", &R::ForceDomain, Key("force-domain")),
      Field("SkipSrcAddress", &R::SkipSrcAddress, Key("skip-src-address")),
      Field("SkipDstAddress", &R::SkipDstAddress, Key("skip-dst-address")),
      Field("SkipDomain", &R::SkipDomain, Key("skip-domain")),
      Field("Ports", &R::Ports, Key("port-whitelist")),
      Field("ForceDnsMapping", &R::ForceDnsMapping, Key("force-dns-mapping")),
      Field("ParsePureIp", &R::ParsePureIp, Key("parse-pure-ip")),
      Field("Sniff", &R::Sniff, Key("sniff")),
  };
  return t;
}

}  // namespace tarsel::config

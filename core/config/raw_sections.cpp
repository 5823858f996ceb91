#include "config/raw_sections.h"

namespace tarsel::config {

namespace {

using common::structure::Field;

std::string SectionKey(std::string_view key, bool omit_empty = false) {
  const std::string k = std::string(key) + (omit_empty ? ",omitempty" : "");
  return "yaml:\"" + k + "\" json:\"" + k + "\"";
}
std::string SectionOmit(std::string_view key) {
  return SectionKey(key, true);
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
      Field("GeoIP", &R::GeoIP, SectionKey("geoip")),
      Field("GeoIPCode", &R::GeoIPCode, SectionKey("geoip-code")),
      Field("IPCIDR", &R::IPCIDR, SectionKey("ipcidr")),
      Field("Domain", &R::Domain, SectionKey("domain")),
      Field("GeoSite", &R::GeoSite, SectionKey("geosite")),
  };
  return t;
}

const FieldTable& RawDNS::StructureFields() {
  using R = RawDNS;
  static const FieldTable t = {
      Field("Enable", &R::Enable, SectionKey("enable")),
      Field("PreferH3", &R::PreferH3, SectionKey("prefer-h3")),
      Field("IPv6", &R::IPv6, SectionKey("ipv6")),
      Field("IPv6Timeout", &R::IPv6Timeout, SectionKey("ipv6-timeout")),
      Field("UseHosts", &R::UseHosts, SectionKey("use-hosts")),
      Field("UseSystemHosts", &R::UseSystemHosts, SectionKey("use-system-hosts")),
      Field("RespectRules", &R::RespectRules, SectionKey("respect-rules")),
      Field("NameServer", &R::NameServer, SectionKey("nameserver")),
      Field("Fallback", &R::Fallback, SectionKey("fallback")),
      Field("FallbackFilter", &R::FallbackFilter, SectionKey("fallback-filter")),
      Field("FallbackLazyQuery", &R::FallbackLazyQuery, SectionKey("fallback-lazy-query")),
      Field("Listen", &R::Listen, SectionKey("listen")),
      Field("ListenRoutingMark", &R::ListenRoutingMark, SectionKey("listen-routing-mark")),
      Field("EnhancedMode", &R::EnhancedMode, SectionKey("enhanced-mode")),
      Field("FakeIPRange", &R::FakeIPRange, SectionKey("fake-ip-range")),
      Field("FakeIPRange6", &R::FakeIPRange6, SectionKey("fake-ip-range6")),
      Field("FakeIPFilter", &R::FakeIPFilter, SectionKey("fake-ip-filter")),
      Field("FakeIPFilterMode", &R::FakeIPFilterMode, SectionKey("fake-ip-filter-mode")),
      Field("FakeIPTTL", &R::FakeIPTTL, SectionKey("fake-ip-ttl")),
      Field("DefaultNameserver", &R::DefaultNameserver, SectionKey("default-nameserver")),
      Field("CacheAlgorithm", &R::CacheAlgorithm, SectionKey("cache-algorithm")),
      Field("CacheMaxSize", &R::CacheMaxSize, SectionKey("cache-max-size")),
      Field("NameServerPolicy", &R::NameServerPolicy, SectionKey("nameserver-policy")),
      Field("ProxyServerNameserver", &R::ProxyServerNameserver,
            SectionKey("proxy-server-nameserver")),
      Field("ProxyServerNameserverPolicy", &R::ProxyServerNameserverPolicy,
            SectionKey("proxy-server-nameserver-policy")),
      Field("DirectNameServer", &R::DirectNameServer, SectionKey("direct-nameserver")),
      Field("DirectNameServerFollowPolicy", &R::DirectNameServerFollowPolicy,
            SectionKey("direct-nameserver-follow-policy")),
  };
  return t;
}

const FieldTable& RawTun::StructureFields() {
  using R = RawTun;
  static const FieldTable t = {
      Field("Enable", &R::Enable, SectionKey("enable")),
      Field("Device", &R::Device, SectionKey("device")),
      Field("Stack", &R::Stack, SectionKey("stack")),
      Field("DNSHijack", &R::DNSHijack, SectionKey("dns-hijack")),
      Field("AutoRoute", &R::AutoRoute, SectionKey("auto-route")),
      Field("AutoDetectInterface", &R::AutoDetectInterface, SectionKey("auto-detect-interface")),
      Field("MTU", &R::MTU, SectionOmit("mtu")),
      Field("GSO", &R::GSO, SectionOmit("gso")),
      Field("GSOMaxSize", &R::GSOMaxSize, SectionOmit("gso-max-size")),
      Field("Inet6Address", &R::Inet6Address, SectionOmit("inet6-address")),
      Field("IPRoute2TableIndex", &R::IPRoute2TableIndex, SectionOmit("iproute2-table-index")),
      Field("IPRoute2RuleIndex", &R::IPRoute2RuleIndex, SectionOmit("iproute2-rule-index")),
      Field("AutoRedirect", &R::AutoRedirect, SectionOmit("auto-redirect")),
      Field("AutoRedirectInputMark", &R::AutoRedirectInputMark,
            SectionOmit("auto-redirect-input-mark")),
      Field("AutoRedirectOutputMark", &R::AutoRedirectOutputMark,
            SectionOmit("auto-redirect-output-mark")),
      Field("AutoRedirectIPRoute2FallbackRuleIndex", &R::AutoRedirectIPRoute2FallbackRuleIndex,
            SectionOmit("auto-redirect-iproute2-fallback-rule-index")),
      Field("LoopbackAddress", &R::LoopbackAddress, SectionOmit("loopback-address")),
      Field("StrictRoute", &R::StrictRoute, SectionOmit("strict-route")),
      Field("RouteAddress", &R::RouteAddress, SectionOmit("route-address")),
      Field("RouteAddressSet", &R::RouteAddressSet, SectionOmit("route-address-set")),
      Field("RouteExcludeAddress", &R::RouteExcludeAddress, SectionOmit("route-exclude-address")),
      Field("RouteExcludeAddressSet", &R::RouteExcludeAddressSet,
            SectionOmit("route-exclude-address-set")),
      Field("IncludeInterface", &R::IncludeInterface, SectionOmit("include-interface")),
      Field("ExcludeInterface", &R::ExcludeInterface, SectionOmit("exclude-interface")),
      Field("IncludeUID", &R::IncludeUID, SectionOmit("include-uid")),
      Field("IncludeUIDRange", &R::IncludeUIDRange, SectionOmit("include-uid-range")),
      Field("ExcludeUID", &R::ExcludeUID, SectionOmit("exclude-uid")),
      Field("ExcludeUIDRange", &R::ExcludeUIDRange, SectionOmit("exclude-uid-range")),
      Field("ExcludeSrcPort", &R::ExcludeSrcPort, SectionOmit("exclude-src-port")),
      Field("ExcludeSrcPortRange", &R::ExcludeSrcPortRange, SectionOmit("exclude-src-port-range")),
      Field("ExcludeDstPort", &R::ExcludeDstPort, SectionOmit("exclude-dst-port")),
      Field("ExcludeDstPortRange", &R::ExcludeDstPortRange, SectionOmit("exclude-dst-port-range")),
      Field("IncludeAndroidUser", &R::IncludeAndroidUser, SectionOmit("include-android-user")),
      Field("IncludePackage", &R::IncludePackage, SectionOmit("include-package")),
      Field("ExcludePackage", &R::ExcludePackage, SectionOmit("exclude-package")),
      Field("IncludeMACAddress", &R::IncludeMACAddress, SectionOmit("include-mac-address")),
      Field("ExcludeMACAddress", &R::ExcludeMACAddress, SectionOmit("exclude-mac-address")),
      Field("EndpointIndependentNat", &R::EndpointIndependentNat,
            SectionOmit("endpoint-independent-nat")),
      Field("UDPTimeout", &R::UDPTimeout, SectionOmit("udp-timeout")),
      Field("ICMPTimeout", &R::ICMPTimeout, SectionOmit("icmp-timeout")),
      Field("DisableICMPForwarding", &R::DisableICMPForwarding,
            SectionOmit("disable-icmp-forwarding")),
      Field("FileDescriptor", &R::FileDescriptor, SectionKey("file-descriptor")),
      Field("Inet4RouteAddress", &R::Inet4RouteAddress, SectionOmit("inet4-route-address")),
      Field("Inet6RouteAddress", &R::Inet6RouteAddress, SectionOmit("inet6-route-address")),
      Field("Inet4RouteExcludeAddress", &R::Inet4RouteExcludeAddress,
            SectionOmit("inet4-route-exclude-address")),
      Field("Inet6RouteExcludeAddress", &R::Inet6RouteExcludeAddress,
            SectionOmit("inet6-route-exclude-address")),
      Field("RecvMsgX", &R::RecvMsgX, SectionOmit("recvmsgx")),
      Field("SendMsgX", &R::SendMsgX, SectionOmit("sendmsgx")),
      Field("ProcessorsPerChannel", &R::ProcessorsPerChannel,
            SectionOmit("processors-per-channel")),
  };
  return t;
}

const FieldTable& RawSniffingConfig::StructureFields() {
  using R = RawSniffingConfig;
  static const FieldTable t = {
      Field("Ports", &R::Ports, SectionKey("ports")),
      Field("OverrideDest", &R::OverrideDest, SectionKey("override-destination")),
  };
  return t;
}

const FieldTable& RawSniffer::StructureFields() {
  using R = RawSniffer;
  static const FieldTable t = {
      Field("Enable", &R::Enable, SectionKey("enable")),
      Field("OverrideDest", &R::OverrideDest, SectionKey("override-destination")),
      Field("Sniffing", &R::Sniffing, SectionKey("sniffing")),
      Field("ForceDomain", &R::ForceDomain, SectionKey("force-domain")),
      Field("SkipSrcAddress", &R::SkipSrcAddress, SectionKey("skip-src-address")),
      Field("SkipDstAddress", &R::SkipDstAddress, SectionKey("skip-dst-address")),
      Field("SkipDomain", &R::SkipDomain, SectionKey("skip-domain")),
      Field("Ports", &R::Ports, SectionKey("port-whitelist")),
      Field("ForceDnsMapping", &R::ForceDnsMapping, SectionKey("force-dns-mapping")),
      Field("ParsePureIp", &R::ParsePureIp, SectionKey("parse-pure-ip")),
      Field("Sniff", &R::Sniff, SectionKey("sniff")),
  };
  return t;
}

}  // namespace tarsel::config

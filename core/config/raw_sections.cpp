#include "config/raw_sections.h"

#include <set>

#include "listener/config/tun_fields.h"

namespace tarsel::config {

namespace {

using common::structure::Field;

std::string SectionKey(std::string_view key, bool omit_empty = false) {
  const std::string k = std::string(key) + (omit_empty ? ",omitempty" : "");
  return "yaml:\"" + k + "\" json:\"" + k + "\"";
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
  // These keys are written even when empty; the others only when set.
  static const std::set<std::string_view> kAlwaysWritten = {
      "enable",         "device", "stack", "dns-hijack", "auto-route", "auto-detect-interface",
      "file-descriptor"};
  static const FieldTable t = [] {
    FieldTable fields;
    listener::config::AppendTunFields<RawTun>(fields, [](std::string_view key) {
      return SectionKey(key, !kAlwaysWritten.contains(key));
    });
    return fields;
  }();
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

#pragma once
// The TUN fields listed once. The general "tun" section, a "listeners" entry of type tun and the
// settings record `Tun` have the same fields under the same names and keys; the two
// configuration records keep their own value types, defaults and key tags, and go through these
// lists for their key tables and for the copy into `Tun`.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "common/structure/decoder.h"
#include "listener/config/tun.h"

namespace tarsel::listener::config {

// Appends a field for each TUN key of record R to `table`, in written order, tagged with
// `tag(key)`. "enable" and "inet4-address" only when R has them: a "listeners" entry is enabled
// by being listed, and the general section's IPv4 address is derived, never read.
template <class R, class Tag>
void AppendTunFields(common::structure::FieldTable& table, const Tag& tag) {
  // A field inherited from TunRecord is addressed as a member of R, the record the decoder
  // and the encoder are handed.
  const auto add = [&]<class M, class Owner>(std::string name, M Owner::*member,
                                             std::string_view key) {
    M R::*own = member;
    table.push_back(common::structure::Field(std::move(name), own, tag(key)));
  };
  if constexpr (requires { &R::Enable; }) add("Enable", &R::Enable, "enable");
  add("Device", &R::Device, "device");
  add("Stack", &R::Stack, "stack");
  add("DNSHijack", &R::DNSHijack, "dns-hijack");
  add("AutoRoute", &R::AutoRoute, "auto-route");
  add("AutoDetectInterface", &R::AutoDetectInterface, "auto-detect-interface");
  add("MTU", &R::MTU, "mtu");
  add("GSO", &R::GSO, "gso");
  add("GSOMaxSize", &R::GSOMaxSize, "gso-max-size");
  if constexpr (requires { &R::Inet4Address; })
    add("Inet4Address", &R::Inet4Address, "inet4-address");
  add("Inet6Address", &R::Inet6Address, "inet6-address");
  add("IPRoute2TableIndex", &R::IPRoute2TableIndex, "iproute2-table-index");
  add("IPRoute2RuleIndex", &R::IPRoute2RuleIndex, "iproute2-rule-index");
  add("AutoRedirect", &R::AutoRedirect, "auto-redirect");
  add("AutoRedirectInputMark", &R::AutoRedirectInputMark, "auto-redirect-input-mark");
  add("AutoRedirectOutputMark", &R::AutoRedirectOutputMark, "auto-redirect-output-mark");
  add("AutoRedirectIPRoute2FallbackRuleIndex", &R::AutoRedirectIPRoute2FallbackRuleIndex,
      "auto-redirect-iproute2-fallback-rule-index");
  add("LoopbackAddress", &R::LoopbackAddress, "loopback-address");
  add("StrictRoute", &R::StrictRoute, "strict-route");
  add("RouteAddress", &R::RouteAddress, "route-address");
  add("RouteAddressSet", &R::RouteAddressSet, "route-address-set");
  add("RouteExcludeAddress", &R::RouteExcludeAddress, "route-exclude-address");
  add("RouteExcludeAddressSet", &R::RouteExcludeAddressSet, "route-exclude-address-set");
  add("IncludeInterface", &R::IncludeInterface, "include-interface");
  add("ExcludeInterface", &R::ExcludeInterface, "exclude-interface");
  add("IncludeUID", &R::IncludeUID, "include-uid");
  add("IncludeUIDRange", &R::IncludeUIDRange, "include-uid-range");
  add("ExcludeUID", &R::ExcludeUID, "exclude-uid");
  add("ExcludeUIDRange", &R::ExcludeUIDRange, "exclude-uid-range");
  add("ExcludeSrcPort", &R::ExcludeSrcPort, "exclude-src-port");
  add("ExcludeSrcPortRange", &R::ExcludeSrcPortRange, "exclude-src-port-range");
  add("ExcludeDstPort", &R::ExcludeDstPort, "exclude-dst-port");
  add("ExcludeDstPortRange", &R::ExcludeDstPortRange, "exclude-dst-port-range");
  add("IncludeAndroidUser", &R::IncludeAndroidUser, "include-android-user");
  add("IncludePackage", &R::IncludePackage, "include-package");
  add("ExcludePackage", &R::ExcludePackage, "exclude-package");
  add("IncludeMACAddress", &R::IncludeMACAddress, "include-mac-address");
  add("ExcludeMACAddress", &R::ExcludeMACAddress, "exclude-mac-address");
  add("EndpointIndependentNat", &R::EndpointIndependentNat, "endpoint-independent-nat");
  add("UDPTimeout", &R::UDPTimeout, "udp-timeout");
  add("ICMPTimeout", &R::ICMPTimeout, "icmp-timeout");
  add("DisableICMPForwarding", &R::DisableICMPForwarding, "disable-icmp-forwarding");
  add("FileDescriptor", &R::FileDescriptor, "file-descriptor");
  add("Inet4RouteAddress", &R::Inet4RouteAddress, "inet4-route-address");
  add("Inet6RouteAddress", &R::Inet6RouteAddress, "inet6-route-address");
  add("Inet4RouteExcludeAddress", &R::Inet4RouteExcludeAddress, "inet4-route-exclude-address");
  add("Inet6RouteExcludeAddress", &R::Inet6RouteExcludeAddress, "inet6-route-exclude-address");
  add("RecvMsgX", &R::RecvMsgX, "recvmsgx");
  add("SendMsgX", &R::SendMsgX, "sendmsgx");
  add("ProcessorsPerChannel", &R::ProcessorsPerChannel, "processors-per-channel");
}

template <class T>
const std::vector<T>& ListOrEmpty(const std::vector<T>& list) {
  return list;
}
template <class T>
std::vector<T> ListOrEmpty(const std::optional<std::vector<T>>& list) {
  return list.value_or(std::vector<T>{});
}

// The settings of record R, `Enable` left to the caller. `Values` turns the record's value types
// into the settings' ones: `Prefix(p)` one prefix, `Address(a)` one loopback entry (nullopt
// drops it). An absent optional list counts as empty.
template <class Values, class R>
Tun TunSettingsOf(const R& r) {
  const auto prefixes = [](const auto& list) {
    std::vector<TunPrefix> out;
    out.reserve(list.size());
    for (const auto& p : list)
      out.push_back(Values::Prefix(p));
    return out;
  };
  Tun t;
  t.Device = r.Device;
  t.Stack = r.Stack.value;
  t.DNSHijack = r.DNSHijack;
  t.AutoRoute = r.AutoRoute;
  t.AutoDetectInterface = r.AutoDetectInterface;
  t.MTU = r.MTU;
  t.GSO = r.GSO;
  t.GSOMaxSize = r.GSOMaxSize;
  t.Inet4Address = prefixes(r.Inet4Address);
  t.Inet6Address = prefixes(ListOrEmpty(r.Inet6Address));
  t.IPRoute2TableIndex = r.IPRoute2TableIndex;
  t.IPRoute2RuleIndex = r.IPRoute2RuleIndex;
  t.AutoRedirect = r.AutoRedirect;
  t.AutoRedirectInputMark = r.AutoRedirectInputMark;
  t.AutoRedirectOutputMark = r.AutoRedirectOutputMark;
  t.AutoRedirectIPRoute2FallbackRuleIndex = r.AutoRedirectIPRoute2FallbackRuleIndex;
  for (const auto& entry : r.LoopbackAddress) {
    const std::optional<boost::asio::ip::address> address = Values::Address(entry);
    if (address) t.LoopbackAddress.push_back(*address);
  }
  t.StrictRoute = r.StrictRoute;
  t.RouteAddress = prefixes(r.RouteAddress);
  t.RouteAddressSet = r.RouteAddressSet;
  t.RouteExcludeAddress = prefixes(r.RouteExcludeAddress);
  t.RouteExcludeAddressSet = r.RouteExcludeAddressSet;
  t.IncludeInterface = r.IncludeInterface;
  t.ExcludeInterface = r.ExcludeInterface;
  t.IncludeUID = r.IncludeUID;
  t.IncludeUIDRange = r.IncludeUIDRange;
  t.ExcludeUID = r.ExcludeUID;
  t.ExcludeUIDRange = r.ExcludeUIDRange;
  t.ExcludeSrcPort = r.ExcludeSrcPort;
  t.ExcludeSrcPortRange = r.ExcludeSrcPortRange;
  t.ExcludeDstPort = r.ExcludeDstPort;
  t.ExcludeDstPortRange = r.ExcludeDstPortRange;
  t.IncludeAndroidUser = r.IncludeAndroidUser;
  t.IncludePackage = r.IncludePackage;
  t.ExcludePackage = r.ExcludePackage;
  t.IncludeMACAddress = r.IncludeMACAddress;
  t.ExcludeMACAddress = r.ExcludeMACAddress;
  t.EndpointIndependentNat = r.EndpointIndependentNat;
  t.UDPTimeout = r.UDPTimeout;
  t.ICMPTimeout = r.ICMPTimeout;
  t.DisableICMPForwarding = r.DisableICMPForwarding;
  t.FileDescriptor = r.FileDescriptor;
  t.Inet4RouteAddress = prefixes(r.Inet4RouteAddress);
  t.Inet6RouteAddress = prefixes(r.Inet6RouteAddress);
  t.Inet4RouteExcludeAddress = prefixes(r.Inet4RouteExcludeAddress);
  t.Inet6RouteExcludeAddress = prefixes(r.Inet6RouteExcludeAddress);
  t.RecvMsgX = r.RecvMsgX;
  t.SendMsgX = r.SendMsgX;
  t.ProcessorsPerChannel = r.ProcessorsPerChannel;
  return t;
}

}  // namespace tarsel::listener::config

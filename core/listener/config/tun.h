#pragma once
// Every setting of the TUN inbound. The general section and a "listeners" entry of type tun both
// end up in this record; the listener manager compares the wanted record with the running one
// (after `Sort`) to decide whether the device must be re-created.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "component/iface/iface.h"
#include "constant/tun_stack.h"

namespace tarsel::listener::config {

using TunPrefix = component::iface::Prefix;

struct Tun {
  bool Enable = false;
  std::string Device;
  constant::TUNStack Stack = constant::TUNStack::gVisor;
  std::vector<std::string> DNSHijack;
  bool AutoRoute = false;
  bool AutoDetectInterface = false;
  uint32_t MTU = 0;
  bool GSO = false;
  uint32_t GSOMaxSize = 0;
  std::vector<TunPrefix> Inet4Address;
  std::vector<TunPrefix> Inet6Address;
  int64_t IPRoute2TableIndex = 0;
  int64_t IPRoute2RuleIndex = 0;
  bool AutoRedirect = false;
  uint32_t AutoRedirectInputMark = 0;
  uint32_t AutoRedirectOutputMark = 0;
  int64_t AutoRedirectIPRoute2FallbackRuleIndex = 0;
  std::vector<boost::asio::ip::address> LoopbackAddress;
  bool StrictRoute = false;
  std::vector<TunPrefix> RouteAddress;
  std::vector<std::string> RouteAddressSet;
  std::vector<TunPrefix> RouteExcludeAddress;
  std::vector<std::string> RouteExcludeAddressSet;
  std::vector<std::string> IncludeInterface;
  std::vector<std::string> ExcludeInterface;
  std::vector<uint32_t> IncludeUID;
  std::vector<std::string> IncludeUIDRange;
  std::vector<uint32_t> ExcludeUID;
  std::vector<std::string> ExcludeUIDRange;
  std::vector<uint16_t> ExcludeSrcPort;
  std::vector<std::string> ExcludeSrcPortRange;
  std::vector<uint16_t> ExcludeDstPort;
  std::vector<std::string> ExcludeDstPortRange;
  std::vector<int64_t> IncludeAndroidUser;
  std::vector<std::string> IncludePackage;
  std::vector<std::string> ExcludePackage;
  std::vector<std::string> IncludeMACAddress;
  std::vector<std::string> ExcludeMACAddress;
  bool EndpointIndependentNat = false;
  int64_t UDPTimeout = 0;
  int64_t ICMPTimeout = 0;
  bool DisableICMPForwarding = false;
  int64_t FileDescriptor = 0;
  std::vector<TunPrefix> Inet4RouteAddress;
  std::vector<TunPrefix> Inet6RouteAddress;
  std::vector<TunPrefix> Inet4RouteExcludeAddress;
  std::vector<TunPrefix> Inet6RouteExcludeAddress;
  bool RecvMsgX = false;
  bool SendMsgX = false;
  int64_t ProcessorsPerChannel = 0;

  // Orders the lists whose order carries no meaning, so that the same settings listed in
  // another order compare equal. The loopback addresses and the exclude-port lists keep their
  // order.
  void Sort();
  // Every field, the exclude-port lists included: a changed exclusion must reach the device.
  bool Equal(const Tun& other) const { return *this == other; }

  friend bool operator==(const Tun&, const Tun&) = default;
};

// IPv4 before IPv6, then shorter prefixes first, then by address.
bool PrefixLess(const TunPrefix& a, const TunPrefix& b);

}  // namespace tarsel::listener::config

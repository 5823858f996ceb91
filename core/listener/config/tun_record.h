#pragma once
// The fields of a TUN record, listed once: the settings record `Tun` and a "listeners" entry of
// type tun hold the same fields under the same names, and differ only in how a prefix, a
// loopback address and the stack are held (parsed values, or values that read themselves from
// their text).
#include <cstdint>
#include <string>
#include <vector>

namespace tarsel::listener::config {

template <class PrefixValue, class AddressValue, class StackValue>
struct TunRecord {
  std::string Device;
  StackValue Stack{};  // value-initialised: gVisor, the first stack
  std::vector<std::string> DNSHijack;
  bool AutoRoute = false;
  bool AutoDetectInterface = false;
  uint32_t MTU = 0;
  bool GSO = false;
  uint32_t GSOMaxSize = 0;
  std::vector<PrefixValue> Inet4Address;
  std::vector<PrefixValue> Inet6Address;
  int64_t IPRoute2TableIndex = 0;
  int64_t IPRoute2RuleIndex = 0;
  bool AutoRedirect = false;
  uint32_t AutoRedirectInputMark = 0;
  uint32_t AutoRedirectOutputMark = 0;
  int64_t AutoRedirectIPRoute2FallbackRuleIndex = 0;
  std::vector<AddressValue> LoopbackAddress;
  bool StrictRoute = false;
  std::vector<PrefixValue> RouteAddress;
  std::vector<std::string> RouteAddressSet;
  std::vector<PrefixValue> RouteExcludeAddress;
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
  std::vector<PrefixValue> Inet4RouteAddress;
  std::vector<PrefixValue> Inet6RouteAddress;
  std::vector<PrefixValue> Inet4RouteExcludeAddress;
  std::vector<PrefixValue> Inet6RouteExcludeAddress;
  bool RecvMsgX = false;
  bool SendMsgX = false;
  int64_t ProcessorsPerChannel = 0;

  friend bool operator==(const TunRecord&, const TunRecord&) = default;
};

}  // namespace tarsel::listener::config

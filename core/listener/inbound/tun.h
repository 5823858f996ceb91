#pragma once
// The "tun" entries of the "listeners" section: one TUN inbound per entry, started with the
// entry's name, rule and proxy as the additions of its connections.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "listener/config/tun.h"
#include "listener/inbound/base.h"

namespace tarsel::listener::tun {
class Listener;
}

namespace tarsel::listener::inbound {

// Entry values with a text form, read and written as that text.
struct TunPrefixOption {
  static constexpr std::string_view kTypeName = "netip.Prefix";
  config::TunPrefix value;
  Error UnmarshalText(std::string_view text);
  std::string String() const { return value.String(); }
};
struct TunAddressOption {
  static constexpr std::string_view kTypeName = "netip.Addr";
  boost::asio::ip::address value;
  Error UnmarshalText(std::string_view text);
  std::string String() const { return value.to_string(); }
};
struct TunStackOption {
  static constexpr std::string_view kTypeName = "C.TUNStack";
  constant::TUNStack value = constant::TUNStack::gVisor;
  Error UnmarshalText(std::string_view text);
  std::string String() const { return constant::String(value); }
};

// Every key of the general "tun" section but "enable", under the same names; the keys are listed
// in listener/config/tun_fields.h.
struct TunOption {
  BaseOption Base;
  std::string Device;
  TunStackOption Stack;
  std::vector<std::string> DNSHijack = {"0.0.0.0:53"};
  bool AutoRoute = false;
  bool AutoDetectInterface = false;
  uint32_t MTU = 0;
  bool GSO = false;
  uint32_t GSOMaxSize = 0;
  std::vector<TunPrefixOption> Inet4Address;
  std::vector<TunPrefixOption> Inet6Address;
  int64_t IPRoute2TableIndex = 0;
  int64_t IPRoute2RuleIndex = 0;
  bool AutoRedirect = false;
  uint32_t AutoRedirectInputMark = 0;
  uint32_t AutoRedirectOutputMark = 0;
  int64_t AutoRedirectIPRoute2FallbackRuleIndex = 0;
  std::vector<TunAddressOption> LoopbackAddress;
  bool StrictRoute = false;
  std::vector<TunPrefixOption> RouteAddress;
  std::vector<std::string> RouteAddressSet;
  std::vector<TunPrefixOption> RouteExcludeAddress;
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
  std::vector<TunPrefixOption> Inet4RouteAddress;
  std::vector<TunPrefixOption> Inet6RouteAddress;
  std::vector<TunPrefixOption> Inet4RouteExcludeAddress;
  std::vector<TunPrefixOption> Inet6RouteExcludeAddress;
  bool RecvMsgX = false;
  bool SendMsgX = false;
  int64_t ProcessorsPerChannel = 0;

  static const common::structure::FieldTable& StructureFields();
  // The settings record of the TUN inbound, `Enable` on.
  config::Tun Settings() const;
};
// The entry as written under its keys: records that differ anywhere have different texts.
void to_json(Json& j, const TunOption& o);

class Tun final : public TypedListener {
 public:
  Tun(inbound::Base base, TunOption option, std::shared_ptr<OptionConfig> config);
  ~Tun() override;
  // The TUN inbound's address text; empty while it does not run.
  std::string Address() const override;
  Error Close() override;
  Error Listen(TunnelPtr tunnel) override;

 private:
  TunOption option_;
  std::unique_ptr<tun::Listener> listener_;
};

Result<std::shared_ptr<constant::InboundListener>> NewTun(TunOption option);

}  // namespace tarsel::listener::inbound

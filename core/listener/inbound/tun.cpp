#include "listener/inbound/tun.h"

#include <charconv>

#include <boost/asio/strand.hpp>

#include "common/structure/encoder.h"
#include "listener/tun/listener.h"
#include "log/log.h"

namespace tarsel::listener::inbound {

namespace structure = common::structure;

Error TunPrefixOption::UnmarshalText(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos)
    return Errorf("netip.ParsePrefix(\"%s\"): no '/'", std::string(text));
  boost::system::error_code ec;
  const auto addr = boost::asio::ip::make_address(std::string(text.substr(0, slash)), ec);
  if (ec) return Errorf("netip.ParsePrefix(\"%s\"): bad address", std::string(text));
  const std::string_view bits_text = text.substr(slash + 1);
  int bits = -1;
  const auto [end, err] =
      std::from_chars(bits_text.data(), bits_text.data() + bits_text.size(), bits);
  const int max_bits = addr.is_v4() ? 32 : 128;
  if (err != std::errc() || end != bits_text.data() + bits_text.size() || bits_text.empty() ||
      bits < 0 || bits > max_bits)
    return Errorf("netip.ParsePrefix(\"%s\"): bad bits after slash: \"%s\"", std::string(text),
                  std::string(bits_text));
  value = {addr, bits};
  return {};
}

Error TunAddressOption::UnmarshalText(std::string_view text) {
  boost::system::error_code ec;
  const auto addr = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return Errorf("ParseAddr(\"%s\"): unable to parse IP", std::string(text));
  value = addr;
  return {};
}

Error TunStackOption::UnmarshalText(std::string_view text) {
  auto stack = constant::UnmarshalText(text);
  if (!stack) return stack.error();
  value = *stack;
  return {};
}

const structure::FieldTable& TunOption::StructureFields() {
  using structure::Field;
  using O = TunOption;
  static const structure::FieldTable t = {
      Field("Base", &O::Base, R"(inbound:",squash")"),
      Field("Device", &O::Device, R"(inbound:"device,omitempty")"),
      Field("Stack", &O::Stack, R"(inbound:"stack,omitempty")"),
      Field("DNSHijack", &O::DNSHijack, R"(inbound:"dns-hijack,omitempty")"),
      Field("AutoRoute", &O::AutoRoute, R"(inbound:"auto-route,omitempty")"),
      Field("AutoDetectInterface", &O::AutoDetectInterface,
            R"(inbound:"auto-detect-interface,omitempty")"),
      Field("MTU", &O::MTU, R"(inbound:"mtu,omitempty")"),
      Field("GSO", &O::GSO, R"(inbound:"gso,omitempty")"),
      Field("GSOMaxSize", &O::GSOMaxSize, R"(inbound:"gso-max-size,omitempty")"),
      Field("Inet4Address", &O::Inet4Address, R"(inbound:"inet4-address,omitempty")"),
      Field("Inet6Address", &O::Inet6Address, R"(inbound:"inet6-address,omitempty")"),
      Field("IPRoute2TableIndex", &O::IPRoute2TableIndex,
            R"(inbound:"iproute2-table-index,omitempty")"),
      Field("IPRoute2RuleIndex", &O::IPRoute2RuleIndex,
            R"(inbound:"iproute2-rule-index,omitempty")"),
      Field("AutoRedirect", &O::AutoRedirect, R"(inbound:"auto-redirect,omitempty")"),
      Field("AutoRedirectInputMark", &O::AutoRedirectInputMark,
            R"(inbound:"auto-redirect-input-mark,omitempty")"),
      Field("AutoRedirectOutputMark", &O::AutoRedirectOutputMark,
            R"(inbound:"auto-redirect-output-mark,omitempty")"),
      Field("AutoRedirectIPRoute2FallbackRuleIndex", &O::AutoRedirectIPRoute2FallbackRuleIndex,
            R"(inbound:"auto-redirect-iproute2-fallback-rule-index,omitempty")"),
      Field("LoopbackAddress", &O::LoopbackAddress, R"(inbound:"loopback-address,omitempty")"),
      Field("StrictRoute", &O::StrictRoute, R"(inbound:"strict-route,omitempty")"),
      Field("RouteAddress", &O::RouteAddress, R"(inbound:"route-address,omitempty")"),
      Field("RouteAddressSet", &O::RouteAddressSet, R"(inbound:"route-address-set,omitempty")"),
      Field("RouteExcludeAddress", &O::RouteExcludeAddress,
            R"(inbound:"route-exclude-address,omitempty")"),
      Field("RouteExcludeAddressSet", &O::RouteExcludeAddressSet,
            R"(inbound:"route-exclude-address-set,omitempty")"),
      Field("IncludeInterface", &O::IncludeInterface, R"(inbound:"include-interface,omitempty")"),
      Field("ExcludeInterface", &O::ExcludeInterface, R"(inbound:"exclude-interface,omitempty")"),
      Field("IncludeUID", &O::IncludeUID, R"(inbound:"include-uid,omitempty")"),
      Field("IncludeUIDRange", &O::IncludeUIDRange, R"(inbound:"include-uid-range,omitempty")"),
      Field("ExcludeUID", &O::ExcludeUID, R"(inbound:"exclude-uid,omitempty")"),
      Field("ExcludeUIDRange", &O::ExcludeUIDRange, R"(inbound:"exclude-uid-range,omitempty")"),
      Field("ExcludeSrcPort", &O::ExcludeSrcPort, R"(inbound:"exclude-src-port,omitempty")"),
      Field("ExcludeSrcPortRange", &O::ExcludeSrcPortRange,
            R"(inbound:"exclude-src-port-range,omitempty")"),
      Field("ExcludeDstPort", &O::ExcludeDstPort, R"(inbound:"exclude-dst-port,omitempty")"),
      Field("ExcludeDstPortRange", &O::ExcludeDstPortRange,
            R"(inbound:"exclude-dst-port-range,omitempty")"),
      Field("IncludeAndroidUser", &O::IncludeAndroidUser,
            R"(inbound:"include-android-user,omitempty")"),
      Field("IncludePackage", &O::IncludePackage, R"(inbound:"include-package,omitempty")"),
      Field("ExcludePackage", &O::ExcludePackage, R"(inbound:"exclude-package,omitempty")"),
      Field("IncludeMACAddress", &O::IncludeMACAddress,
            R"(inbound:"include-mac-address,omitempty")"),
      Field("ExcludeMACAddress", &O::ExcludeMACAddress,
            R"(inbound:"exclude-mac-address,omitempty")"),
      Field("EndpointIndependentNat", &O::EndpointIndependentNat,
            R"(inbound:"endpoint-independent-nat,omitempty")"),
      Field("UDPTimeout", &O::UDPTimeout, R"(inbound:"udp-timeout,omitempty")"),
      Field("ICMPTimeout", &O::ICMPTimeout, R"(inbound:"icmp-timeout,omitempty")"),
      Field("DisableICMPForwarding", &O::DisableICMPForwarding,
            R"(inbound:"disable-icmp-forwarding,omitempty")"),
      Field("FileDescriptor", &O::FileDescriptor, R"(inbound:"file-descriptor,omitempty")"),
      Field("Inet4RouteAddress", &O::Inet4RouteAddress,
            R"(inbound:"inet4-route-address,omitempty")"),
      Field("Inet6RouteAddress", &O::Inet6RouteAddress,
            R"(inbound:"inet6-route-address,omitempty")"),
      Field("Inet4RouteExcludeAddress", &O::Inet4RouteExcludeAddress,
            R"(inbound:"inet4-route-exclude-address,omitempty")"),
      Field("Inet6RouteExcludeAddress", &O::Inet6RouteExcludeAddress,
            R"(inbound:"inet6-route-exclude-address,omitempty")"),
      Field("RecvMsgX", &O::RecvMsgX, R"(inbound:"recvmsgx,omitempty")"),
      Field("SendMsgX", &O::SendMsgX, R"(inbound:"sendmsgx,omitempty")"),
      Field("ProcessorsPerChannel", &O::ProcessorsPerChannel,
            R"(inbound:"processors-per-channel,omitempty")"),
  };
  return t;
}

namespace {

std::vector<config::TunPrefix> Prefixes(const std::vector<TunPrefixOption>& items) {
  std::vector<config::TunPrefix> out;
  out.reserve(items.size());
  for (const auto& p : items)
    out.push_back(p.value);
  return out;
}

}  // namespace

config::Tun TunOption::Settings() const {
  config::Tun t;
  t.Enable = true;
  t.Device = Device;
  t.Stack = Stack.value;
  t.DNSHijack = DNSHijack;
  t.AutoRoute = AutoRoute;
  t.AutoDetectInterface = AutoDetectInterface;
  t.MTU = MTU;
  t.GSO = GSO;
  t.GSOMaxSize = GSOMaxSize;
  t.Inet4Address = Prefixes(Inet4Address);
  t.Inet6Address = Prefixes(Inet6Address);
  t.IPRoute2TableIndex = IPRoute2TableIndex;
  t.IPRoute2RuleIndex = IPRoute2RuleIndex;
  t.AutoRedirect = AutoRedirect;
  t.AutoRedirectInputMark = AutoRedirectInputMark;
  t.AutoRedirectOutputMark = AutoRedirectOutputMark;
  t.AutoRedirectIPRoute2FallbackRuleIndex = AutoRedirectIPRoute2FallbackRuleIndex;
  for (const auto& a : LoopbackAddress)
    t.LoopbackAddress.push_back(a.value);
  t.StrictRoute = StrictRoute;
  t.RouteAddress = Prefixes(RouteAddress);
  t.RouteAddressSet = RouteAddressSet;
  t.RouteExcludeAddress = Prefixes(RouteExcludeAddress);
  t.RouteExcludeAddressSet = RouteExcludeAddressSet;
  t.IncludeInterface = IncludeInterface;
  t.ExcludeInterface = ExcludeInterface;
  t.IncludeUID = IncludeUID;
  t.IncludeUIDRange = IncludeUIDRange;
  t.ExcludeUID = ExcludeUID;
  t.ExcludeUIDRange = ExcludeUIDRange;
  t.ExcludeSrcPort = ExcludeSrcPort;
  t.ExcludeSrcPortRange = ExcludeSrcPortRange;
  t.ExcludeDstPort = ExcludeDstPort;
  t.ExcludeDstPortRange = ExcludeDstPortRange;
  t.IncludeAndroidUser = IncludeAndroidUser;
  t.IncludePackage = IncludePackage;
  t.ExcludePackage = ExcludePackage;
  t.IncludeMACAddress = IncludeMACAddress;
  t.ExcludeMACAddress = ExcludeMACAddress;
  t.EndpointIndependentNat = EndpointIndependentNat;
  t.UDPTimeout = UDPTimeout;
  t.ICMPTimeout = ICMPTimeout;
  t.DisableICMPForwarding = DisableICMPForwarding;
  t.FileDescriptor = FileDescriptor;
  t.Inet4RouteAddress = Prefixes(Inet4RouteAddress);
  t.Inet6RouteAddress = Prefixes(Inet6RouteAddress);
  t.Inet4RouteExcludeAddress = Prefixes(Inet4RouteExcludeAddress);
  t.Inet6RouteExcludeAddress = Prefixes(Inet6RouteExcludeAddress);
  t.RecvMsgX = RecvMsgX;
  t.SendMsgX = SendMsgX;
  t.ProcessorsPerChannel = ProcessorsPerChannel;
  return t;
}

void to_json(Json& j, const TunOption& o) {
  j = structure::ToJSON(structure::Encoder("inbound").EncodeValue(o));
}

Tun::Tun(inbound::Base base, TunOption option, std::shared_ptr<OptionConfig> config)
    : TypedListener(std::move(base), std::move(config)), option_(std::move(option)) {}

Tun::~Tun() = default;

std::string Tun::Address() const {
  return listener_ ? listener_->Address() : std::string();
}

Error Tun::Listen(TunnelPtr tunnel) {
  auto started = tun::Listener::New(option_.Settings(), std::move(tunnel), base().GetAdditions(),
                                    boost::asio::make_strand(GetExecutor()));
  if (!started) return started.error();
  listener_ = std::move(*started);
  log::Infoln("Tun[%s] proxy listening at: %s", Name(), listener_->Address());
  return {};
}

Error Tun::Close() {
  if (!listener_) return {};
  Error err = listener_->Close();
  listener_.reset();
  return err;
}

Result<std::shared_ptr<constant::InboundListener>> NewTun(TunOption option) {
  auto base = Base::NewBase(option.Base);
  if (!base) return base.error();
  auto config = MakeOptionConfig(option);
  return std::shared_ptr<constant::InboundListener>(
      std::make_shared<Tun>(*base, std::move(option), std::move(config)));
}

}  // namespace tarsel::listener::inbound

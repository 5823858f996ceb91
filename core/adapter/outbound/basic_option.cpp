#include "adapter/outbound/basic_option.h"

#include "adapter/loose_decoder.h"
#include "component/dialer/dialer.h"
#include "component/proxydialer/proxydialer.h"

namespace tarsel::adapter::outbound {

using common::structure::Field;
using common::structure::FieldTable;

const FieldTable& BasicOption::StructureFields() {
  static const FieldTable t = {
      Field("TFO", &BasicOption::TFO, R"(proxy:"tfo,omitempty")"),
      Field("MPTCP", &BasicOption::MPTCP, R"(proxy:"mptcp,omitempty")"),
      Field("Interface", &BasicOption::Interface, R"(proxy:"interface-name,omitempty")"),
      Field("RoutingMark", &BasicOption::RoutingMark, R"(proxy:"routing-mark,omitempty")"),
      Field("IPVersion", &BasicOption::IPVersion, R"(proxy:"ip-version,omitempty")"),
      Field("DialerProxy", &BasicOption::DialerProxy, R"(proxy:"dialer-proxy,omitempty")"),
  };
  return t;
}

std::shared_ptr<constant::Dialer> BasicOption::NewDialer(
    std::vector<component::dialer::Option> options) const {
  if (DialerForAPI) return DialerForAPI;
  if (!DialerProxy.empty()) return component::proxydialer::NewByName(DialerProxy, TunnelForAPI);
  return component::dialer::NewDialer(std::move(options));
}

BaseOption NewBaseOption(std::string name, std::string addr, constant::AdapterType type, bool udp,
                         const BasicOption& basic) {
  BaseOption opt;
  opt.Name = std::move(name);
  opt.Addr = std::move(addr);
  opt.Type = type;
  opt.ProviderName = basic.ProviderName;
  opt.UDP = udp;
  opt.TFO = basic.TFO;
  opt.MPTCP = basic.MPTCP;
  opt.Interface = basic.Interface;
  opt.RoutingMark = basic.RoutingMark;
  opt.Prefer = basic.IPVersion;
  opt.DialerProxy = basic.DialerProxy;
  return opt;
}

const common::structure::Decoder& ProxyDecoder() {
  static const common::structure::Decoder decoder = [] {
    common::structure::DecoderOptions options = LooseDecoderOptions("proxy");
    // Users write "skip_cert_verify" as often as "skip-cert-verify"; both must reach the field.
    options.KeyNormalizer = common::structure::UnderscoreToHyphen;
    return common::structure::Decoder(std::move(options));
  }();
  return decoder;
}

}  // namespace tarsel::adapter::outbound

#include "listener/inbound/tunnel.h"

#include <boost/algorithm/string/join.hpp>

#include "log/log.h"

namespace tarsel::listener::inbound {

namespace structure = common::structure;

const structure::FieldTable& TunnelOption::StructureFields() {
  using structure::Field;
  static const structure::FieldTable t = {
      Field("Base", &TunnelOption::Base, R"(inbound:",squash")"),
      Field("Network", &TunnelOption::Network, R"(inbound:"network")"),
      Field("Target", &TunnelOption::Target, R"(inbound:"target")")};
  return t;
}

void to_json(Json& j, const TunnelOption& o) {
  j = o.Base;
  j["Network"] = o.Network;
  j["Target"] = o.Target;
}

std::string Tunnel::Address() const {
  std::vector<std::string> out;
  for (const auto& l : tcp_)
    out.push_back("tcp://" + l->Address());
  for (const auto& l : udp_)
    out.push_back("udp://" + l->Address());
  return boost::algorithm::join(out, ",");
}

Error Tunnel::Listen(TunnelPtr tunnel) {
  const auto lc = base().GetListenConfig();
  const auto ex = GetExecutor();
  for (const auto& addr : base().Addresses()) {
    for (const auto& network : option_.Network) {
      if (network == "tcp") {
        auto l = tunnel::New(ex, addr, option_.Target, option_.Base.SpecialProxy, lc, tunnel,
                             base().GetAdditions());
        if (!l) return l.error();
        tcp_.push_back(*l);
      } else if (network == "udp") {
        auto l = tunnel::NewUDP(ex, addr, option_.Target, option_.Base.SpecialProxy, lc, tunnel,
                                base().GetAdditions());
        if (!l) return l.error();
        udp_.push_back(*l);
      } else {
        log::Warnln("unknown network type: %s, passed", network);
      }
    }
  }
  log::Infoln("Tunnel[%s](%s)proxy listening at: %s", Name(), option_.Target, Address());
  return {};
}

Error Tunnel::Close() {
  std::vector<Error> errs;
  CloseEach(tcp_, "tcp", errs);
  CloseEach(udp_, "udp", errs);
  return Join(std::move(errs));
}

Result<std::shared_ptr<constant::InboundListener>> NewTunnel(TunnelOption option) {
  return NewEntry(option, [&](Base base, std::shared_ptr<OptionConfig> config) {
    return std::make_shared<Tunnel>(std::move(base), std::move(option), std::move(config));
  });
}

}  // namespace tarsel::listener::inbound

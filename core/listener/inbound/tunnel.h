#pragma once
// The "tunnel" entries of the "listeners" section: fixed-target tunnels on every address of
// the entry, for each of its networks.
#include <memory>
#include <string>
#include <vector>

#include "listener/inbound/base.h"
#include "listener/tunnel/fixed_target.h"

namespace tarsel::listener::inbound {

struct TunnelOption {
  BaseOption Base;
  std::vector<std::string> Network;  // "network", required
  std::string Target;                // "target", required
  static const common::structure::FieldTable& StructureFields();
};
void to_json(Json& j, const TunnelOption& o);

class Tunnel final : public TypedListener {
 public:
  Tunnel(inbound::Base base, TunnelOption option, std::shared_ptr<OptionConfig> config)
      : TypedListener(std::move(base), std::move(config)), option_(std::move(option)) {}
  // "tcp://" and "udp://" followed by each bound address, joined by ",".
  std::string Address() const override;
  Error Close() override;
  Error Listen(TunnelPtr tunnel) override;

 private:
  TunnelOption option_;
  std::vector<std::shared_ptr<tunnel::Listener>> tcp_;
  std::vector<std::shared_ptr<tunnel::PacketConn>> udp_;
};

Result<std::shared_ptr<constant::InboundListener>> NewTunnel(TunnelOption option);

}  // namespace tarsel::listener::inbound

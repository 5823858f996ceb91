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

class Tunnel final : public constant::InboundListener {
 public:
  Tunnel(inbound::Base base, TunnelOption option, std::shared_ptr<OptionConfig> config)
      : base_(std::move(base)), option_(std::move(option)), config_(std::move(config)) {}
  // "tcp://" and "udp://" followed by each bound address, joined by ",".
  std::string Address() const override;
  Error Close() override;
  std::shared_ptr<constant::InboundConfig> Config() const override { return config_; }
  Error Listen(TunnelPtr tunnel) override;
  std::string Name() const override { return base_.Name(); }
  std::string RawAddress() const override { return base_.RawAddress(); }

 private:
  inbound::Base base_;
  TunnelOption option_;
  std::shared_ptr<OptionConfig> config_;
  std::vector<std::shared_ptr<tunnel::Listener>> tcp_;
  std::vector<std::shared_ptr<tunnel::PacketConn>> udp_;
};

Result<std::shared_ptr<constant::InboundListener>> NewTunnel(TunnelOption option);

}  // namespace tarsel::listener::inbound

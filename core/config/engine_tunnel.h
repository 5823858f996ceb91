#pragma once
// The engine's tunnel as the parsers of proxies and providers take it: the tunnel itself
// (connections), its provider tables, and its proxy table for "dialer-proxy" lookups by name.
#include <memory>

#include "component/proxydialer/proxydialer.h"
#include "constant/provider/provider.h"
#include "tunnel/tunnel.h"

namespace tarsel::config {

class EngineTunnel final : public constant::provider::Tunnel,
                           public component::proxydialer::Tunnel {
 public:
  explicit EngineTunnel(std::shared_ptr<tunnel::Tunnel> t) : tunnel_(std::move(t)) {}

  // --- constant::Tunnel ---
  void HandleTCPConn(common::net::conn::ConnPtr conn, constant::MetadataPtr metadata) override {
    tunnel_->HandleTCPConn(std::move(conn), std::move(metadata));
  }
  void HandleUDPPacket(constant::UDPPacketPtr packet, constant::MetadataPtr metadata) override {
    tunnel_->HandleUDPPacket(std::move(packet), std::move(metadata));
  }
  std::shared_ptr<constant::NatTable> NatTable() override { return tunnel_->NatTable(); }

  // --- the tables, as last published by the apply step ---
  std::map<std::string, std::shared_ptr<constant::Proxy>> Proxies() override;
  std::map<std::string, std::shared_ptr<constant::provider::ProxyProvider>> Providers()
      const override;
  std::map<std::string, std::shared_ptr<constant::provider::RuleProvider>> RuleProviders()
      const override;
  common::utils::Callback<std::shared_ptr<constant::provider::RuleProvider>>& RuleUpdateCallback()
      override {
    return tunnel_->RuleUpdateCallback();
  }

 private:
  std::shared_ptr<tunnel::Tunnel> tunnel_;
};

// The handle over tunnel::DefaultTunnel() handed to every proxy and provider parse.
std::shared_ptr<EngineTunnel> EngineTunnelHandle();

}  // namespace tarsel::config

#pragma once
// The "shadowsocks" entries of the "listeners" section: a Shadowsocks server on every address
// of the entry.
#include <memory>
#include <string>

#include "listener/config/shadow_tls.h"
#include "listener/config/shadowsocks_server.h"
#include "listener/inbound/base.h"
#include "listener/shadowsocks/listener.h"

namespace tarsel::listener::inbound {

struct ShadowSocksOption {
  BaseOption Base;
  std::string Password;  // "password", required
  std::string Cipher;    // "cipher", required
  bool UDP = true;       // "udp"
  config::MuxOption MuxOption;
  config::ShadowTLS ShadowTLS;    // "shadow-tls"
  config::LayerSwitch ResTLS;     // "res-tls"
  config::LayerSwitch JLSConfig;  // "jls-config"
  config::KcpTun KcpTun;          // "kcp-tun"
  config::SimpleObfs SimpleObfs;  // "simple-obfs"
  static const common::structure::FieldTable& StructureFields();
};
void to_json(Json& j, const ShadowSocksOption& o);

class ShadowSocks final : public TypedListener {
 public:
  ShadowSocks(inbound::Base base, config::ShadowsocksServer server,
              std::shared_ptr<OptionConfig> config)
      : TypedListener(std::move(base), std::move(config)), server_(std::move(server)) {}
  // The bound addresses joined by ","; empty before Listen.
  std::string Address() const override;
  Error Close() override;
  Error Listen(TunnelPtr tunnel) override;

 private:
  config::ShadowsocksServer server_;
  std::shared_ptr<shadowsocks::Listener> running_;
};

Result<std::shared_ptr<constant::InboundListener>> NewShadowSocks(ShadowSocksOption option);

}  // namespace tarsel::listener::inbound

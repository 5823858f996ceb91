#include "config/engine_tunnel.h"

namespace tarsel::config {

namespace {

template <class Table>
Table CopyOf(const std::shared_ptr<const Table>& table) {
  return table ? *table : Table{};
}

}  // namespace

std::map<std::string, std::shared_ptr<constant::Proxy>> EngineTunnel::Proxies() {
  return CopyOf(tunnel_->Proxies());
}

std::map<std::string, std::shared_ptr<constant::provider::ProxyProvider>> EngineTunnel::Providers()
    const {
  return CopyOf(tunnel_->Providers());
}

std::map<std::string, std::shared_ptr<constant::provider::RuleProvider>>
EngineTunnel::RuleProviders() const {
  return CopyOf(tunnel_->RuleProviders());
}

std::shared_ptr<EngineTunnel> EngineTunnelHandle() {
  static const auto handle = std::make_shared<EngineTunnel>(tunnel::DefaultTunnel());
  return handle;
}

}  // namespace tarsel::config

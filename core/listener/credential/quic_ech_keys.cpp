#include "listener/credential/quic_ech_keys.h"

namespace tarsel::listener::credential {

std::function<component::tls::server::EchServerKeys()> QuicEchKeys(
    component::ech::ECHKeySource source) {
  return [source = std::move(source)] {
    component::tls::server::EchServerKeys out;
    const component::ech::ECHKeys keys = source ? source() : nullptr;
    if (!keys) return out;
    std::vector<uint8_t> retry;
    for (const auto& key : *keys) {
      out.keys.push_back({key.Config, key.PrivateKey});
      if (key.SendAsRetry) retry.insert(retry.end(), key.Config.begin(), key.Config.end());
    }
    // An ECHConfigList: its length, then the configurations.
    if (!retry.empty()) {
      out.retry_configs = {static_cast<uint8_t>(retry.size() >> 8),
                           static_cast<uint8_t>(retry.size())};
      out.retry_configs.insert(out.retry_configs.end(), retry.begin(), retry.end());
    }
    return out;
  };
}

}  // namespace tarsel::listener::credential

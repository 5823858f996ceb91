#pragma once
// The "shadow-tls" camouflage of the Shadowsocks plug-ins ("plugin-opts") and of Snell
// ("obfs-opts" with mode "shadow-tls").
#include <optional>
#include <string>
#include <vector>

#include "common/structure/decoder.h"
#include "transport/shadowtls/client.h"

namespace tarsel::adapter::outbound {

struct ShadowTLSPluginOption {
  std::string Password;
  std::string Host;  // required
  std::string Fingerprint;
  std::string Certificate;
  std::string PrivateKey;
  bool SkipCertVerify = false;
  std::string NameCertVerify;
  int Version = 2;
  // Absent: "h2", "http/1.1".
  std::optional<std::vector<std::string>> ALPN;

  static const common::structure::FieldTable& StructureFields();
  // The client settings, with the entry's "client-fingerprint".
  transport::shadowtls::ShadowTLSOption ClientOption(const std::string& client_fingerprint) const;
};

}  // namespace tarsel::adapter::outbound

#pragma once
// The "jls" camouflage of the Shadowsocks plug-ins ("plugin-opts") and of Snell ("obfs-opts"
// with mode "jls").
#include <optional>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/structure/decoder.h"
#include "transport/jls/client.h"

namespace tarsel::adapter::outbound {

struct JLSPluginOption {
  std::string Host;  // required: the server name
  std::string UserName;
  std::string Password;
  // Absent: "h2", "http/1.1".
  std::optional<std::vector<std::string>> ALPN;

  static const common::structure::FieldTable& StructureFields();
  // The client settings, with the entry's "client-fingerprint"; the checks of
  // transport::jls::NewClientConfig.
  Result<transport::jls::ClientConfig> ClientConfig(const std::string& client_fingerprint) const;
};

}  // namespace tarsel::adapter::outbound

#include "adapter/outbound/jls_plugin.h"

namespace tarsel::adapter::outbound {

using common::structure::Field;

const common::structure::FieldTable& JLSPluginOption::StructureFields() {
  using O = JLSPluginOption;
  static const common::structure::FieldTable t = {
      Field("Host", &O::Host, R"(obfs:"host")"),
      Field("UserName", &O::UserName, R"(obfs:"username")"),
      Field("Password", &O::Password, R"(obfs:"password")"),
      Field("ALPN", &O::ALPN, R"(obfs:"alpn,omitempty")"),
  };
  return t;
}

Result<transport::jls::ClientConfig> JLSPluginOption::ClientConfig(
    const std::string& client_fingerprint) const {
  auto config = transport::jls::NewClientConfig(Host, UserName, Password, ALPN);
  if (!config) return config.error();
  config->ClientFingerprint = client_fingerprint;
  return config;
}

}  // namespace tarsel::adapter::outbound

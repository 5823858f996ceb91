#include "dns/upstream_tls.h"

namespace tarsel::dns {

Result<component::ca::TLSConfigPtr> UpstreamTLSConfig(component::ca::TLSConfigPtr settings,
                                                      const std::string& name_cert_verify) {
  component::ca::Option option;
  option.TLSConfig = std::move(settings);
  option.NameCertVerify = name_cert_verify;
  return component::ca::GetTLSConfig(std::move(option));
}

Result<std::shared_ptr<component::tls::Conn>> UpstreamTLSClient(
    const common::net::conn::ConnPtr& stream, component::ca::TLSConfigPtr settings,
    const std::string& name_cert_verify) {
  auto config = UpstreamTLSConfig(std::move(settings), name_cert_verify);
  if (!config) {
    (void)stream->Close();
    return config.error();
  }
  auto tls = component::tls::Client(stream, *config);
  if (!tls) (void)stream->Close();
  return tls;
}

std::string UpstreamParam(const std::map<std::string, std::string>& params, const char* key) {
  auto it = params.find(key);
  return it == params.end() ? std::string() : it->second;
}

}  // namespace tarsel::dns

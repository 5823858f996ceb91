#include "listener/inbound/anytls.h"

#include "listener/inbound/tls_keys.h"

namespace tarsel::listener::inbound {

namespace structure = common::structure;

const structure::FieldTable& AnyTLSOption::StructureFields() {
  using structure::Field;
  using O = AnyTLSOption;
  static const structure::FieldTable t = {
      Field("Base", &O::Base, R"(inbound:",squash")"),
      Field("Users", &O::Users, R"(inbound:"users,omitempty")"),
      Field("Certificate", &O::Certificate, R"(inbound:"certificate,omitempty")"),
      Field("PrivateKey", &O::PrivateKey, R"(inbound:"private-key,omitempty")"),
      Field("ClientAuthType", &O::ClientAuthType, R"(inbound:"client-auth-type,omitempty")"),
      Field("ClientAuthCert", &O::ClientAuthCert, R"(inbound:"client-auth-cert,omitempty")"),
      Field("EchKey", &O::EchKey, R"(inbound:"ech-key,omitempty")"),
      Field("PaddingScheme", &O::PaddingScheme, R"(inbound:"padding-scheme,omitempty")"),
      Field("ShadowTLS", &O::ShadowTLS, R"(inbound:"shadow-tls,omitempty")"),
      Field("ResTLS", &O::ResTLS, R"(inbound:"res-tls,omitempty")"),
      Field("JLSConfig", &O::JLSConfig, R"(inbound:"jls-config,omitempty")"),
      Field("AllowInsecure", &O::AllowInsecure, R"(inbound:"allow-insecure,omitempty")")};
  return t;
}

void to_json(Json& j, const AnyTLSOption& o) {
  j = o.Base;
  Json users = Json::object();
  for (const auto& [name, password] : o.Users)
    users[name] = password;
  j["Users"] = users;
  TlsKeysToJson(o, j);
  j["PaddingScheme"] = o.PaddingScheme;
  j["ShadowTLS"] = o.ShadowTLS;
  j["ResTLS"] = o.ResTLS;
  j["JLSConfig"] = o.JLSConfig;
  j["AllowInsecure"] = o.AllowInsecure;
}

Result<std::shared_ptr<constant::InboundListener>> NewAnyTLS(AnyTLSOption option) {
  auto base = Base::NewBase(option.Base);
  if (!base) return base.error();
  anytls::AnyTLSServer server;
  server.Enable = true;
  server.Listen = base->RawAddress();
  server.Users = option.Users;
  CopyTlsKeys(option, server);
  server.PaddingScheme = option.PaddingScheme;
  server.ShadowTLS = option.ShadowTLS;
  server.ResTLS = option.ResTLS;
  server.JLSConfig = option.JLSConfig;
  server.AllowInsecure = option.AllowInsecure;
  auto config = MakeOptionConfig(option);
  return std::shared_ptr<constant::InboundListener>(std::make_shared<AnyTLS>(
      *base, std::move(server), std::move(config), "AnyTLS[%s] proxy listening at: %s"));
}

}  // namespace tarsel::listener::inbound

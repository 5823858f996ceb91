#include "listener/inbound/trojan.h"

#include "listener/inbound/tls_keys.h"

namespace tarsel::listener::inbound {

namespace structure = common::structure;

const structure::FieldTable& TrojanUserOption::StructureFields() {
  using structure::Field;
  static const structure::FieldTable t = {
      Field("Username", &TrojanUserOption::Username, R"(inbound:"username,omitempty")"),
      Field("Password", &TrojanUserOption::Password, R"(inbound:"password")")};
  return t;
}

const structure::FieldTable& TrojanSSOptionOption::StructureFields() {
  using structure::Field;
  using O = TrojanSSOptionOption;
  static const structure::FieldTable t = {
      Field("Enabled", &O::Enabled, R"(inbound:"enabled,omitempty")"),
      Field("Method", &O::Method, R"(inbound:"method,omitempty")"),
      Field("Password", &O::Password, R"(inbound:"password,omitempty")")};
  return t;
}

const structure::FieldTable& TrojanOption::StructureFields() {
  using structure::Field;
  using O = TrojanOption;
  static const structure::FieldTable t = {
      Field("Base", &O::Base, R"(inbound:",squash")"),
      Field("Users", &O::Users, R"(inbound:"users")"),
      Field("WsPath", &O::WsPath, R"(inbound:"ws-path,omitempty")"),
      Field("GrpcServiceName", &O::GrpcServiceName, R"(inbound:"grpc-service-name,omitempty")"),
      Field("Certificate", &O::Certificate, R"(inbound:"certificate,omitempty")"),
      Field("PrivateKey", &O::PrivateKey, R"(inbound:"private-key,omitempty")"),
      Field("ClientAuthType", &O::ClientAuthType, R"(inbound:"client-auth-type,omitempty")"),
      Field("ClientAuthCert", &O::ClientAuthCert, R"(inbound:"client-auth-cert,omitempty")"),
      Field("EchKey", &O::EchKey, R"(inbound:"ech-key,omitempty")"),
      Field("AllowInsecure", &O::AllowInsecure, R"(inbound:"allow-insecure,omitempty")"),
      Field("ShadowTLS", &O::ShadowTLS, R"(inbound:"shadow-tls,omitempty")"),
      Field("ResTLS", &O::ResTLS, R"(inbound:"res-tls,omitempty")"),
      Field("JLSConfig", &O::JLSConfig, R"(inbound:"jls-config,omitempty")"),
      Field("RealityConfig", &O::RealityConfig, R"(inbound:"reality-config,omitempty")"),
      Field("MuxOption", &O::MuxOption, R"(inbound:"mux-option,omitempty")"),
      Field("TrojanSSOption", &O::TrojanSSOption, R"(inbound:"ss-option,omitempty")")};
  return t;
}

void to_json(Json& j, const TrojanOption& o) {
  j = o.Base;
  Json users = Json::array();
  for (const auto& u : o.Users)
    users.push_back({{"Username", u.Username}, {"Password", u.Password}});
  j["Users"] = users;
  j["WsPath"] = o.WsPath;
  j["GrpcServiceName"] = o.GrpcServiceName;
  TlsKeysToJson(o, j);
  j["AllowInsecure"] = o.AllowInsecure;
  j["ShadowTLS"] = o.ShadowTLS;
  j["ResTLS"] = o.ResTLS;
  j["JLSConfig"] = o.JLSConfig;
  j["RealityConfig"] = o.RealityConfig;
  j["MuxOption"] = o.MuxOption;
  j["TrojanSSOption"] = {{"Enabled", o.TrojanSSOption.Enabled},
                         {"Method", o.TrojanSSOption.Method},
                         {"Password", o.TrojanSSOption.Password}};
}

Result<std::shared_ptr<constant::InboundListener>> NewTrojan(TrojanOption option) {
  auto base = Base::NewBase(option.Base);
  if (!base) return base.error();
  trojan::TrojanServer server;
  server.Enable = true;
  server.Listen = base->RawAddress();
  for (const auto& u : option.Users)
    server.Users.push_back({u.Username, u.Password});
  server.WsPath = option.WsPath;
  server.GrpcServiceName = option.GrpcServiceName;
  CopyTlsKeys(option, server);
  server.AllowInsecure = option.AllowInsecure;
  server.RealityConfig = option.RealityConfig;
  server.ShadowTLS = option.ShadowTLS;
  server.ResTLS = option.ResTLS;
  server.JLSConfig = option.JLSConfig;
  server.MuxOption = option.MuxOption;
  server.TrojanSSOption = {option.TrojanSSOption.Enabled, option.TrojanSSOption.Method,
                           option.TrojanSSOption.Password};
  auto config = MakeOptionConfig(option);
  return std::shared_ptr<constant::InboundListener>(std::make_shared<Trojan>(
      *base, std::move(server), std::move(config), "Trojan[%s] proxy listening at: %s"));
}

}  // namespace tarsel::listener::inbound

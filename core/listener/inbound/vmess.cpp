#include "listener/inbound/vmess.h"

#include "listener/inbound/tls_keys.h"

namespace tarsel::listener::inbound {

namespace structure = common::structure;

const structure::FieldTable& VmessUserOption::StructureFields() {
  using structure::Field;
  static const structure::FieldTable t = {
      Field("Username", &VmessUserOption::Username, R"(inbound:"username,omitempty")"),
      Field("UUID", &VmessUserOption::UUID, R"(inbound:"uuid")"),
      Field("AlterID", &VmessUserOption::AlterID, R"(inbound:"alterId,omitempty")")};
  return t;
}

const structure::FieldTable& VmessOption::StructureFields() {
  using structure::Field;
  using O = VmessOption;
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
      Field("ShadowTLS", &O::ShadowTLS, R"(inbound:"shadow-tls,omitempty")"),
      Field("ResTLS", &O::ResTLS, R"(inbound:"res-tls,omitempty")"),
      Field("JLSConfig", &O::JLSConfig, R"(inbound:"jls-config,omitempty")"),
      Field("RealityConfig", &O::RealityConfig, R"(inbound:"reality-config,omitempty")"),
      Field("MuxOption", &O::MuxOption, R"(inbound:"mux-option,omitempty")"),
      Field("MKCPConfig", &O::MKCPConfig, R"(inbound:"mkcp-config,omitempty")"),
      Field("MekyaConfig", &O::MekyaConfig, R"(inbound:"mekya-config,omitempty")")};
  return t;
}

void to_json(Json& j, const VmessOption& o) {
  j = o.Base;
  Json users = Json::array();
  for (const auto& u : o.Users)
    users.push_back({{"Username", u.Username}, {"UUID", u.UUID}, {"AlterID", u.AlterID}});
  j["Users"] = users;
  j["WsPath"] = o.WsPath;
  j["GrpcServiceName"] = o.GrpcServiceName;
  TlsKeysToJson(o, j);
  j["ShadowTLS"] = o.ShadowTLS;
  j["ResTLS"] = o.ResTLS;
  j["JLSConfig"] = o.JLSConfig;
  j["RealityConfig"] = o.RealityConfig;
  j["MuxOption"] = o.MuxOption;
}

Result<std::shared_ptr<constant::InboundListener>> NewVmess(VmessOption option) {
  if (option.MekyaConfig.Enable) return Error::New("mekya-config is not supported by this build");
  if (option.MKCPConfig.Enable) return Error::New("mkcp-config is not supported by this build");
  auto base = Base::NewBase(option.Base);
  if (!base) return base.error();
  vmess::VmessServer server;
  server.Enable = true;
  server.Listen = base->RawAddress();
  for (const auto& u : option.Users)
    server.Users.push_back({u.Username, u.UUID, u.AlterID});
  server.WsPath = option.WsPath;
  server.GrpcServiceName = option.GrpcServiceName;
  CopyTlsKeys(option, server);
  server.RealityConfig = option.RealityConfig;
  server.ShadowTLS = option.ShadowTLS;
  server.ResTLS = option.ResTLS;
  server.JLSConfig = option.JLSConfig;
  server.MuxOption = option.MuxOption;
  auto config = MakeOptionConfig(option);
  return std::shared_ptr<constant::InboundListener>(std::make_shared<Vmess>(
      *base, std::move(server), std::move(config), "Vmess[%s] proxy listening at: %s"));
}

}  // namespace tarsel::listener::inbound

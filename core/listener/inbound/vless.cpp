#include "listener/inbound/vless.h"

#include "listener/inbound/tls_keys.h"

namespace tarsel::listener::inbound {

namespace structure = common::structure;

const structure::FieldTable& VlessUserOption::StructureFields() {
  using structure::Field;
  static const structure::FieldTable t = {
      Field("Username", &VlessUserOption::Username, R"(inbound:"username,omitempty")"),
      Field("UUID", &VlessUserOption::UUID, R"(inbound:"uuid")"),
      Field("Flow", &VlessUserOption::Flow, R"(inbound:"flow,omitempty")")};
  return t;
}

}  // namespace tarsel::listener::inbound

namespace tarsel::listener::vless {

const common::structure::FieldTable& XHTTPConfig::StructureFields() {
  using common::structure::Field;
  using O = XHTTPConfig;
  static const common::structure::FieldTable t = {
      Field("Path", &O::Path, R"(inbound:"path,omitempty")"),
      Field("Host", &O::Host, R"(inbound:"host,omitempty")"),
      Field("Mode", &O::Mode, R"(inbound:"mode,omitempty")"),
      Field("XPaddingBytes", &O::XPaddingBytes, R"(inbound:"x-padding-bytes,omitempty")"),
      Field("XPaddingObfsMode", &O::XPaddingObfsMode, R"(inbound:"x-padding-obfs-mode,omitempty")"),
      Field("XPaddingKey", &O::XPaddingKey, R"(inbound:"x-padding-key,omitempty")"),
      Field("XPaddingHeader", &O::XPaddingHeader, R"(inbound:"x-padding-header,omitempty")"),
      Field("XPaddingPlacement", &O::XPaddingPlacement,
            R"(inbound:"x-padding-placement,omitempty")"),
      Field("XPaddingMethod", &O::XPaddingMethod, R"(inbound:"x-padding-method,omitempty")"),
      Field("UplinkHTTPMethod", &O::UplinkHTTPMethod, R"(inbound:"uplink-http-method,omitempty")"),
      Field("SessionPlacement", &O::SessionPlacement, R"(inbound:"session-placement,omitempty")"),
      Field("SessionKey", &O::SessionKey, R"(inbound:"session-key,omitempty")"),
      Field("SeqPlacement", &O::SeqPlacement, R"(inbound:"seq-placement,omitempty")"),
      Field("SeqKey", &O::SeqKey, R"(inbound:"seq-key,omitempty")"),
      Field("UplinkDataPlacement", &O::UplinkDataPlacement,
            R"(inbound:"uplink-data-placement,omitempty")"),
      Field("UplinkDataKey", &O::UplinkDataKey, R"(inbound:"uplink-data-key,omitempty")"),
      Field("UplinkChunkSize", &O::UplinkChunkSize, R"(inbound:"uplink-chunk-size,omitempty")"),
      Field("NoSSEHeader", &O::NoSSEHeader, R"(inbound:"no-sse-header,omitempty")"),
      Field("ScStreamUpServerSecs", &O::ScStreamUpServerSecs,
            R"(inbound:"sc-stream-up-server-secs,omitempty")"),
      Field("ScMaxBufferedPosts", &O::ScMaxBufferedPosts,
            R"(inbound:"sc-max-buffered-posts,omitempty")"),
      Field("ScMaxEachPostBytes", &O::ScMaxEachPostBytes,
            R"(inbound:"sc-max-each-post-bytes,omitempty")"),
  };
  return t;
}

}  // namespace tarsel::listener::vless

namespace tarsel::listener::inbound {

const structure::FieldTable& VlessOption::StructureFields() {
  using structure::Field;
  using O = VlessOption;
  static const structure::FieldTable t = {
      Field("Base", &O::Base, R"(inbound:",squash")"),
      Field("Users", &O::Users, R"(inbound:"users")"),
      Field("Decryption", &O::Decryption, R"(inbound:"decryption,omitempty")"),
      Field("WsPath", &O::WsPath, R"(inbound:"ws-path,omitempty")"),
      Field("GrpcServiceName", &O::GrpcServiceName, R"(inbound:"grpc-service-name,omitempty")"),
      Field("XHTTPConfig", &O::XHTTPConfig, R"(inbound:"xhttp-config,omitempty")"),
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
      Field("MuxOption", &O::MuxOption, R"(inbound:"mux-option,omitempty")")};
  return t;
}

void to_json(Json& j, const VlessOption& o) {
  j = o.Base;
  Json users = Json::array();
  for (const auto& u : o.Users)
    users.push_back({{"Username", u.Username}, {"UUID", u.UUID}, {"Flow", u.Flow}});
  j["Users"] = users;
  j["Decryption"] = o.Decryption;
  j["WsPath"] = o.WsPath;
  j["GrpcServiceName"] = o.GrpcServiceName;
  TlsKeysToJson(o, j);
  j["AllowInsecure"] = o.AllowInsecure;
  j["ShadowTLS"] = o.ShadowTLS;
  j["ResTLS"] = o.ResTLS;
  j["JLSConfig"] = o.JLSConfig;
  j["RealityConfig"] = o.RealityConfig;
  j["MuxOption"] = o.MuxOption;
}

Result<std::shared_ptr<constant::InboundListener>> NewVless(VlessOption option) {
  auto base = Base::NewBase(option.Base);
  if (!base) return base.error();
  vless::VlessServer server;
  server.Enable = true;
  server.Listen = base->RawAddress();
  for (const auto& u : option.Users)
    server.Users.push_back({u.Username, u.UUID, u.Flow});
  server.Decryption = option.Decryption;
  server.WsPath = option.WsPath;
  server.GrpcServiceName = option.GrpcServiceName;
  server.XHTTPConfig = option.XHTTPConfig;
  CopyTlsKeys(option, server);
  server.AllowInsecure = option.AllowInsecure;
  server.RealityConfig = option.RealityConfig;
  server.ShadowTLS = option.ShadowTLS;
  server.ResTLS = option.ResTLS;
  server.JLSConfig = option.JLSConfig;
  server.MuxOption = option.MuxOption;
  auto config = MakeOptionConfig(option);
  return std::shared_ptr<constant::InboundListener>(std::make_shared<Vless>(
      *base, std::move(server), std::move(config), "Vless[%s] proxy listening at: %s"));
}

}  // namespace tarsel::listener::inbound

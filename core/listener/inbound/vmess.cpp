#include "listener/inbound/vmess.h"

#include "listener/inbound/entry_fields.h"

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
  static const structure::FieldTable t = [] {
    structure::FieldTable t = {Field("Base", &O::Base, R"(inbound:",squash")"),
                               Field("Users", &O::Users, R"(inbound:"users")")};
    AppendTransportFields<O>(t);
    AppendTlsKeyFields<O>(t);
    AppendStreamLayerFields<O>(t);
    t.push_back(
        Field("TLSMirrorConfig", &O::TLSMirrorConfig, R"(inbound:"tlsmirror-config,omitempty")"));
    t.push_back(Field("MKCPConfig", &O::MKCPConfig, R"(inbound:"mkcp-config,omitempty")"));
    t.push_back(Field("MekyaConfig", &O::MekyaConfig, R"(inbound:"mekya-config,omitempty")"));
    return t;
  }();
  return t;
}

void to_json(Json& j, const VmessOption& o) {
  j = o.Base;
  Json users = Json::array();
  for (const auto& u : o.Users)
    users.push_back({{"Username", u.Username}, {"UUID", u.UUID}, {"AlterID", u.AlterID}});
  j["Users"] = users;
  config::TransportKeysToJson(o, j);
  EntryLayersToJson(o, j);
  j["TLSMirrorConfig"] = o.TLSMirrorConfig;
}

Result<std::shared_ptr<constant::InboundListener>> NewVmess(VmessOption option) {
  if (option.MekyaConfig.Enable) {
    if (option.MKCPConfig.Enable) return Error::New("mkcp-config is unavailable in mekya");
    if (!option.WsPath.empty() || !option.GrpcServiceName.empty())
      return Error::New("ws and grpc are unavailable in mekya");
  }
  return NewServerEntry<Vmess>(option, "Vmess[%s] proxy listening at: %s", [&](const Base& base) {
    auto server = StreamServerOf<vmess::VmessServer>(option, base.RawAddress());
    for (const auto& u : option.Users)
      server.Users.push_back({u.Username, u.UUID, u.AlterID});
    server.MKCPConfig = option.MKCPConfig;
    server.MekyaConfig = option.MekyaConfig;
    server.TLSMirror = option.TLSMirrorConfig;
    return server;
  });
}

}  // namespace tarsel::listener::inbound

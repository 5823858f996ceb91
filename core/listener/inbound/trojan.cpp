#include "listener/inbound/trojan.h"

#include "listener/inbound/entry_fields.h"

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
  static const structure::FieldTable t = [] {
    structure::FieldTable t = {Field("Base", &O::Base, R"(inbound:",squash")"),
                               Field("Users", &O::Users, R"(inbound:"users")")};
    AppendTransportFields<O>(t);
    AppendTlsKeyFields<O>(t);
    t.push_back(Field("AllowInsecure", &O::AllowInsecure, R"(inbound:"allow-insecure,omitempty")"));
    AppendStreamLayerFields<O>(t);
    t.push_back(Field("TrojanSSOption", &O::TrojanSSOption, R"(inbound:"ss-option,omitempty")"));
    return t;
  }();
  return t;
}

void to_json(Json& j, const TrojanOption& o) {
  j = o.Base;
  Json users = Json::array();
  for (const auto& u : o.Users)
    users.push_back({{"Username", u.Username}, {"Password", u.Password}});
  j["Users"] = users;
  config::TransportKeysToJson(o, j);
  j["AllowInsecure"] = o.AllowInsecure;
  EntryLayersToJson(o, j);
  j["TrojanSSOption"] = {{"Enabled", o.TrojanSSOption.Enabled},
                         {"Method", o.TrojanSSOption.Method},
                         {"Password", o.TrojanSSOption.Password}};
}

Result<std::shared_ptr<constant::InboundListener>> NewTrojan(TrojanOption option) {
  return NewServerEntry<Trojan>(option, "Trojan[%s] proxy listening at: %s", [&](const Base& base) {
    auto server = StreamServerOf<trojan::TrojanServer>(option, base.RawAddress());
    for (const auto& u : option.Users)
      server.Users.push_back({u.Username, u.Password});
    server.AllowInsecure = option.AllowInsecure;
    server.TrojanSSOption = {option.TrojanSSOption.Enabled, option.TrojanSSOption.Method,
                             option.TrojanSSOption.Password};
    return server;
  });
}

}  // namespace tarsel::listener::inbound

#include "listener/inbound/anytls.h"

#include "listener/inbound/entry_fields.h"

namespace tarsel::listener::inbound {

namespace structure = common::structure;

const structure::FieldTable& AnyTLSOption::StructureFields() {
  using structure::Field;
  using O = AnyTLSOption;
  static const structure::FieldTable t = [] {
    structure::FieldTable t = {Field("Base", &O::Base, R"(inbound:",squash")"),
                               EntryField<O>("Users", &O::Users, R"(inbound:"users,omitempty")")};
    AppendTlsKeyFields<O>(t);
    t.push_back(
        EntryField<O>("PaddingScheme", &O::PaddingScheme, R"(inbound:"padding-scheme,omitempty")"));
    AppendCamouflageFields<O>(t);
    t.push_back(
        EntryField<O>("AllowInsecure", &O::AllowInsecure, R"(inbound:"allow-insecure,omitempty")"));
    return t;
  }();
  return t;
}

void to_json(Json& j, const AnyTLSOption& o) {
  j = o.Base;
  Json users = Json::object();
  for (const auto& [name, password] : o.Users)
    users[name] = password;
  j["Users"] = users;
  config::TlsKeysToJson(o, j);
  j["PaddingScheme"] = o.PaddingScheme;
  CamouflageToJson(o, j);
  j["AllowInsecure"] = o.AllowInsecure;
}

Result<std::shared_ptr<constant::InboundListener>> NewAnyTLS(AnyTLSOption option) {
  return NewServerEntry<AnyTLS>(option, "AnyTLS[%s] proxy listening at: %s", [&](const Base& base) {
    return ServerOfKeys<anytls::AnyTLSServer, anytls::AnyTLSKeys>(option, base.RawAddress());
  });
}

}  // namespace tarsel::listener::inbound

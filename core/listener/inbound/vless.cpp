#include "listener/inbound/vless.h"

#include "listener/inbound/entry_fields.h"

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
  using inbound::EntryField;
  using O = XHTTPConfig;
  static const common::structure::FieldTable t = {
      EntryField<O>("Path", &O::Path, R"(inbound:"path,omitempty")"),
      EntryField<O>("Host", &O::Host, R"(inbound:"host,omitempty")"),
      EntryField<O>("Mode", &O::Mode, R"(inbound:"mode,omitempty")"),
      EntryField<O>("XPaddingBytes", &O::XPaddingBytes, R"(inbound:"x-padding-bytes,omitempty")"),
      EntryField<O>("XPaddingObfsMode", &O::XPaddingObfsMode,
                    R"(inbound:"x-padding-obfs-mode,omitempty")"),
      EntryField<O>("XPaddingKey", &O::XPaddingKey, R"(inbound:"x-padding-key,omitempty")"),
      EntryField<O>("XPaddingHeader", &O::XPaddingHeader,
                    R"(inbound:"x-padding-header,omitempty")"),
      EntryField<O>("XPaddingPlacement", &O::XPaddingPlacement,
                    R"(inbound:"x-padding-placement,omitempty")"),
      EntryField<O>("XPaddingMethod", &O::XPaddingMethod,
                    R"(inbound:"x-padding-method,omitempty")"),
      EntryField<O>("UplinkHTTPMethod", &O::UplinkHTTPMethod,
                    R"(inbound:"uplink-http-method,omitempty")"),
      EntryField<O>("SessionPlacement", &O::SessionPlacement,
                    R"(inbound:"session-placement,omitempty")"),
      EntryField<O>("SessionKey", &O::SessionKey, R"(inbound:"session-key,omitempty")"),
      EntryField<O>("SeqPlacement", &O::SeqPlacement, R"(inbound:"seq-placement,omitempty")"),
      EntryField<O>("SeqKey", &O::SeqKey, R"(inbound:"seq-key,omitempty")"),
      EntryField<O>("UplinkDataPlacement", &O::UplinkDataPlacement,
                    R"(inbound:"uplink-data-placement,omitempty")"),
      EntryField<O>("UplinkDataKey", &O::UplinkDataKey, R"(inbound:"uplink-data-key,omitempty")"),
      EntryField<O>("UplinkChunkSize", &O::UplinkChunkSize,
                    R"(inbound:"uplink-chunk-size,omitempty")"),
      EntryField<O>("NoSSEHeader", &O::NoSSEHeader, R"(inbound:"no-sse-header,omitempty")"),
      EntryField<O>("ScStreamUpServerSecs", &O::ScStreamUpServerSecs,
                    R"(inbound:"sc-stream-up-server-secs,omitempty")"),
      EntryField<O>("ScMaxBufferedPosts", &O::ScMaxBufferedPosts,
                    R"(inbound:"sc-max-buffered-posts,omitempty")"),
      EntryField<O>("ScMaxEachPostBytes", &O::ScMaxEachPostBytes,
                    R"(inbound:"sc-max-each-post-bytes,omitempty")"),
  };
  return t;
}

}  // namespace tarsel::listener::vless

namespace tarsel::listener::inbound {

const structure::FieldTable& VlessOption::StructureFields() {
  using structure::Field;
  using O = VlessOption;
  static const structure::FieldTable t = [] {
    structure::FieldTable t = {
        Field("Base", &O::Base, R"(inbound:",squash")"),
        Field("Users", &O::Users, R"(inbound:"users")"),
        Field("Decryption", &O::Decryption, R"(inbound:"decryption,omitempty")")};
    AppendTransportFields<O>(t);
    t.push_back(Field("XHTTPConfig", &O::XHTTPConfig, R"(inbound:"xhttp-config,omitempty")"));
    AppendTlsKeyFields<O>(t);
    t.push_back(Field("AllowInsecure", &O::AllowInsecure, R"(inbound:"allow-insecure,omitempty")"));
    AppendStreamLayerFields<O>(t);
    return t;
  }();
  return t;
}

void to_json(Json& j, const VlessOption& o) {
  j = o.Base;
  Json users = Json::array();
  for (const auto& u : o.Users)
    users.push_back({{"Username", u.Username}, {"UUID", u.UUID}, {"Flow", u.Flow}});
  j["Users"] = users;
  j["Decryption"] = o.Decryption;
  config::TransportKeysToJson(o, j);
  j["AllowInsecure"] = o.AllowInsecure;
  EntryLayersToJson(o, j);
}

Result<std::shared_ptr<constant::InboundListener>> NewVless(VlessOption option) {
  return NewServerEntry<Vless>(option, "Vless[%s] proxy listening at: %s", [&](const Base& base) {
    auto server = StreamServerOf<vless::VlessServer>(option, base.RawAddress());
    for (const auto& u : option.Users)
      server.Users.push_back({u.Username, u.UUID, u.Flow});
    server.Decryption = option.Decryption;
    server.XHTTPConfig = option.XHTTPConfig;
    server.AllowInsecure = option.AllowInsecure;
    return server;
  });
}

}  // namespace tarsel::listener::inbound

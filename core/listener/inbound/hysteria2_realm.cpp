#include "listener/inbound/hysteria2_realm.h"

#include "listener/inbound/entry_fields.h"

namespace tarsel::listener::inbound {

namespace structure = common::structure;

const structure::FieldTable& Hysteria2RealmServerOption::StructureFields() {
  using structure::Field;
  using O = Hysteria2RealmServerOption;
  static const structure::FieldTable t = [] {
    structure::FieldTable t = {
        Field("Base", &O::Base, R"(inbound:",squash")"),
        Field("Token", &O::Token, R"(inbound:"token")"),
        Field("MaxRealms", &O::MaxRealms, R"(inbound:"max-realms,omitempty")"),
        Field("MaxRealmsPerIP", &O::MaxRealmsPerIP, R"(inbound:"max-realms-per-ip,omitempty")"),
        Field("TrustedProxyHeader", &O::TrustedProxyHeader,
              R"(inbound:"trusted-proxy-header,omitempty")"),
        Field("RealmNamePattern", &O::RealmNamePattern,
              R"(inbound:"realm-name-pattern,omitempty")")};
    AppendTlsKeyFields<O>(t);
    t.push_back(Field("ALPN", &O::ALPN, R"(inbound:"alpn,omitempty")"));
    return t;
  }();
  return t;
}

void to_json(Json& j, const Hysteria2RealmServerOption& o) {
  j = o.Base;
  j["Token"] = o.Token;
  j["MaxRealms"] = o.MaxRealms;
  j["MaxRealmsPerIP"] = o.MaxRealmsPerIP;
  j["TrustedProxyHeader"] = o.TrustedProxyHeader;
  j["RealmNamePattern"] = o.RealmNamePattern;
  config::TlsKeysToJson(o, j);
  j["ALPN"] = o.ALPN;
}

Result<std::shared_ptr<constant::InboundListener>> NewHysteria2RealmServer(
    Hysteria2RealmServerOption option) {
  return NewServerEntry<Hysteria2Realm>(option, "Hysteria2_Realm[%s] proxy listening at: %s",
                                        [&](const Base& base) {
                                          realm::Hysteria2RealmServer server;
                                          server.Enable = true;
                                          server.Listen = base.RawAddress();
                                          server.Token = option.Token;
                                          server.MaxRealms = option.MaxRealms;
                                          server.MaxRealmsPerIP = option.MaxRealmsPerIP;
                                          server.TrustedProxyHeader = option.TrustedProxyHeader;
                                          server.RealmNamePattern = option.RealmNamePattern;
                                          static_cast<config::TlsKeys&>(server) = option;
                                          server.ALPN = option.ALPN;
                                          return server;
                                        });
}

}  // namespace tarsel::listener::inbound

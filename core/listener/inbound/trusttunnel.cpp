#include "listener/inbound/trusttunnel.h"

#include "listener/inbound/entry_fields.h"

namespace tarsel::listener::inbound {

namespace structure = common::structure;

const structure::FieldTable& TrustTunnelUserOption::StructureFields() {
  using structure::Field;
  static const structure::FieldTable t = {
      Field("Username", &TrustTunnelUserOption::Username, R"(inbound:"username")"),
      Field("Password", &TrustTunnelUserOption::Password, R"(inbound:"password")")};
  return t;
}

const structure::FieldTable& TrustTunnelOption::StructureFields() {
  using structure::Field;
  using O = TrustTunnelOption;
  static const structure::FieldTable t = [] {
    structure::FieldTable t = {Field("Base", &O::Base, R"(inbound:",squash")"),
                               Field("Users", &O::Users, R"(inbound:"users,omitempty")")};
    // Required: the server never runs without a certificate.
    t.push_back(EntryField<O>("Certificate", &O::Certificate, R"(inbound:"certificate")"));
    t.push_back(EntryField<O>("PrivateKey", &O::PrivateKey, R"(inbound:"private-key")"));
    t.push_back(EntryField<O>("ClientAuthType", &O::ClientAuthType,
                              R"(inbound:"client-auth-type,omitempty")"));
    t.push_back(EntryField<O>("ClientAuthCert", &O::ClientAuthCert,
                              R"(inbound:"client-auth-cert,omitempty")"));
    t.push_back(EntryField<O>("EchKey", &O::EchKey, R"(inbound:"ech-key,omitempty")"));
    t.push_back(Field("Network", &O::Network, R"(inbound:"network,omitempty")"));
    t.push_back(Field("CongestionController", &O::CongestionController,
                      R"(inbound:"congestion-controller,omitempty")"));
    t.push_back(Field("CWND", &O::CWND, R"(inbound:"cwnd,omitempty")"));
    t.push_back(Field("BBRProfile", &O::BBRProfile, R"(inbound:"bbr-profile,omitempty")"));
    return t;
  }();
  return t;
}

void to_json(Json& j, const TrustTunnelOption& o) {
  j = o.Base;
  Json users = Json::array();
  for (const auto& u : o.Users)
    users.push_back({{"Username", u.Username}, {"Password", u.Password}});
  j["Users"] = users;
  config::TlsKeysToJson(o, j);
  j["Network"] = o.Network;
  j["CongestionController"] = o.CongestionController;
  j["CWND"] = o.CWND;
  j["BBRProfile"] = o.BBRProfile;
}

Result<std::shared_ptr<constant::InboundListener>> NewTrustTunnel(TrustTunnelOption option) {
  return NewServerEntry<TrustTunnel>(option, "TrustTunnel[%s] proxy listening at: %s",
                                     [&](const Base& base) {
                                       trusttunnel::TrustTunnelServer server;
                                       static_cast<config::TlsKeys&>(server) = option;
                                       server.Enable = true;
                                       server.Listen = base.RawAddress();
                                       for (const auto& u : option.Users)
                                         server.Users[u.Username] = u.Password;
                                       server.Network = option.Network;
                                       server.CongestionController = option.CongestionController;
                                       server.CWND = option.CWND;
                                       server.BBRProfile = option.BBRProfile;
                                       return server;
                                     });
}

}  // namespace tarsel::listener::inbound

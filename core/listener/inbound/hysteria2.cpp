#include "listener/inbound/hysteria2.h"

#include "listener/inbound/entry_fields.h"

namespace tarsel::listener::hysteria2 {

namespace structure = common::structure;

const structure::FieldTable& Hysteria2RealmOption::StructureFields() {
  using structure::Field;
  using O = Hysteria2RealmOption;
  static const structure::FieldTable t = {
      Field("Enable", &O::Enable, R"(inbound:"enable,omitempty")"),
      Field("ServerURL", &O::ServerURL, R"(inbound:"server-url,omitempty")"),
      Field("Token", &O::Token, R"(inbound:"token,omitempty")"),
      Field("RealmID", &O::RealmID, R"(inbound:"realm-id,omitempty")"),
      Field("StunServers", &O::StunServers, R"(inbound:"stun-servers,omitempty")"),
      Field("SNI", &O::SNI, R"(inbound:"sni,omitempty")"),
      Field("SkipCertVerify", &O::SkipCertVerify, R"(inbound:"skip-cert-verify,omitempty")"),
      Field("NameCertVerify", &O::NameCertVerify, R"(inbound:"name-cert-verify,omitempty")"),
      Field("Fingerprint", &O::Fingerprint, R"(inbound:"fingerprint,omitempty")"),
      Field("Certificate", &O::Certificate, R"(inbound:"certificate,omitempty")"),
      Field("PrivateKey", &O::PrivateKey, R"(inbound:"private-key,omitempty")"),
      Field("ALPN", &O::ALPN, R"(inbound:"alpn,omitempty")"),
      Field("Proxy", &O::Proxy, R"(inbound:"proxy,omitempty")")};
  return t;
}

}  // namespace tarsel::listener::hysteria2

namespace tarsel::listener::inbound {

namespace structure = common::structure;

const structure::FieldTable& Hysteria2Option::StructureFields() {
  using structure::Field;
  using O = Hysteria2Option;
  static const structure::FieldTable t = {
      Field("Base", &O::Base, R"(inbound:",squash")"),
      EntryField<O>("Users", &O::Users, R"(inbound:"users,omitempty")"),
      EntryField<O>("Obfs", &O::Obfs, R"(inbound:"obfs,omitempty")"),
      EntryField<O>("ObfsPassword", &O::ObfsPassword, R"(inbound:"obfs-password,omitempty")"),
      EntryField<O>("ObfsMinPacketSize", &O::ObfsMinPacketSize,
                    R"(inbound:"obfs-min-packet-size,omitempty")"),
      EntryField<O>("ObfsMaxPacketSize", &O::ObfsMaxPacketSize,
                    R"(inbound:"obfs-max-packet-size,omitempty")"),
      EntryField<O>("Certificate", &O::Certificate, R"(inbound:"certificate")"),
      EntryField<O>("PrivateKey", &O::PrivateKey, R"(inbound:"private-key")"),
      EntryField<O>("ClientAuthType", &O::ClientAuthType,
                    R"(inbound:"client-auth-type,omitempty")"),
      EntryField<O>("ClientAuthCert", &O::ClientAuthCert,
                    R"(inbound:"client-auth-cert,omitempty")"),
      EntryField<O>("EchKey", &O::EchKey, R"(inbound:"ech-key,omitempty")"),
      EntryField<O>("MaxIdleTime", &O::MaxIdleTime, R"(inbound:"max-idle-time,omitempty")"),
      EntryField<O>("ALPN", &O::ALPN, R"(inbound:"alpn,omitempty")"),
      EntryField<O>("Up", &O::Up, R"(inbound:"up,omitempty")"),
      EntryField<O>("Down", &O::Down, R"(inbound:"down,omitempty")"),
      EntryField<O>("IgnoreClientBandwidth", &O::IgnoreClientBandwidth,
                    R"(inbound:"ignore-client-bandwidth,omitempty")"),
      EntryField<O>("Masquerade", &O::Masquerade, R"(inbound:"masquerade,omitempty")"),
      EntryField<O>("CWND", &O::CWND, R"(inbound:"cwnd,omitempty")"),
      EntryField<O>("BBRProfile", &O::BBRProfile, R"(inbound:"bbr-profile,omitempty")"),
      EntryField<O>("UdpMTU", &O::UdpMTU, R"(inbound:"udp-mtu,omitempty")"),
      EntryField<O>("MuxOption", &O::MuxOption, R"(inbound:"mux-option,omitempty")"),
      EntryField<O>("RealmOpts", &O::RealmOpts, R"(inbound:"realm-opts,omitempty")"),
      EntryField<O>("InitialStreamReceiveWindow", &O::InitialStreamReceiveWindow,
                    R"(inbound:"initial-stream-receive-window,omitempty")"),
      EntryField<O>("MaxStreamReceiveWindow", &O::MaxStreamReceiveWindow,
                    R"(inbound:"max-stream-receive-window,omitempty")"),
      EntryField<O>("InitialConnectionReceiveWindow", &O::InitialConnectionReceiveWindow,
                    R"(inbound:"initial-connection-receive-window,omitempty")"),
      EntryField<O>("MaxConnectionReceiveWindow", &O::MaxConnectionReceiveWindow,
                    R"(inbound:"max-connection-receive-window,omitempty")")};
  return t;
}

void to_json(Json& j, const Hysteria2Option& o) {
  j = o.Base;
  j["Users"] = o.Users;
  j["Obfs"] = o.Obfs;
  j["ObfsPassword"] = o.ObfsPassword;
  j["ObfsMinPacketSize"] = o.ObfsMinPacketSize;
  j["ObfsMaxPacketSize"] = o.ObfsMaxPacketSize;
  config::TlsKeysToJson(o, j);
  j["MaxIdleTime"] = o.MaxIdleTime;
  j["ALPN"] = o.ALPN;
  j["Up"] = o.Up;
  j["Down"] = o.Down;
  j["IgnoreClientBandwidth"] = o.IgnoreClientBandwidth;
  j["Masquerade"] = o.Masquerade;
  j["CWND"] = o.CWND;
  j["BBRProfile"] = o.BBRProfile;
  j["UdpMTU"] = o.UdpMTU;
  j["MuxOption"] = o.MuxOption;
  const auto& r = o.RealmOpts;
  j["RealmOpts"] = {{"Enable", r.Enable},
                    {"ServerURL", r.ServerURL},
                    {"Token", r.Token},
                    {"RealmID", r.RealmID},
                    {"StunServers", r.StunServers},
                    {"SNI", r.SNI},
                    {"SkipCertVerify", r.SkipCertVerify},
                    {"NameCertVerify", r.NameCertVerify},
                    {"Fingerprint", r.Fingerprint},
                    {"Certificate", r.Certificate},
                    {"PrivateKey", r.PrivateKey},
                    {"ALPN", r.ALPN},
                    {"Proxy", r.Proxy}};
  j["InitialStreamReceiveWindow"] = o.InitialStreamReceiveWindow;
  j["MaxStreamReceiveWindow"] = o.MaxStreamReceiveWindow;
  j["InitialConnectionReceiveWindow"] = o.InitialConnectionReceiveWindow;
  j["MaxConnectionReceiveWindow"] = o.MaxConnectionReceiveWindow;
}

Result<std::shared_ptr<constant::InboundListener>> NewHysteria2(Hysteria2Option option) {
  return NewServerEntry<Hysteria2>(
      option, "Hysteria2[%s] proxy listening at: %s", [&](const Base& base) {
        return ServerOfKeys<hysteria2::Hysteria2Server, hysteria2::Hysteria2Keys>(
            option, base.RawAddress());
      });
}

}  // namespace tarsel::listener::inbound

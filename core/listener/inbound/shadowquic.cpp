#include "listener/inbound/shadowquic.h"

#include "listener/inbound/entry_fields.h"

namespace tarsel::listener::shadowquic {

namespace structure = common::structure;

const structure::FieldTable& ShadowQuicUser::StructureFields() {
  using structure::Field;
  static const structure::FieldTable t = {
      Field("Username", &ShadowQuicUser::Username, R"(inbound:"username")"),
      Field("Password", &ShadowQuicUser::Password, R"(inbound:"password")")};
  return t;
}

const structure::FieldTable& ShadowQuicJLSUpstream::StructureFields() {
  using structure::Field;
  using O = ShadowQuicJLSUpstream;
  static const structure::FieldTable t = {
      Field("Addr", &O::Addr, R"(inbound:"addr")"),
      Field("SNI", &O::SNI, R"(inbound:"sni,omitempty")"),
      Field("Proxy", &O::Proxy, R"(inbound:"proxy,omitempty")"),
      Field("RateLimit", &O::RateLimit, R"(inbound:"rate-limit,omitempty")")};
  return t;
}

}  // namespace tarsel::listener::shadowquic

namespace tarsel::listener::inbound {

namespace structure = common::structure;

const structure::FieldTable& ShadowQuicOption::StructureFields() {
  using structure::Field;
  using O = ShadowQuicOption;
  static const structure::FieldTable t = {
      Field("Base", &O::Base, R"(inbound:",squash")"),
      EntryField<O>("Users", &O::Users, R"(inbound:"users,omitempty")"),
      EntryField<O>("JLSUpstream", &O::JLSUpstream, R"(inbound:"jls-upstream")"),
      EntryField<O>("ALPN", &O::ALPN, R"(inbound:"alpn,omitempty")"),
      EntryField<O>("QUICVersions", &O::QUICVersions, R"(inbound:"quic-versions,omitempty")"),
      EntryField<O>("ZeroRTT", &O::ZeroRTT, R"(inbound:"zero-rtt,omitempty")"),
      EntryField<O>("CongestionController", &O::CongestionController,
                    R"(inbound:"congestion-controller,omitempty")"),
      EntryField<O>("Up", &O::Up, R"(inbound:"up,omitempty")"),
      EntryField<O>("Down", &O::Down, R"(inbound:"down,omitempty")"),
      EntryField<O>("IgnoreClientBandwidth", &O::IgnoreClientBandwidth,
                    R"(inbound:"ignore-client-bandwidth,omitempty")"),
      EntryField<O>("MaxIdleTime", &O::MaxIdleTime, R"(inbound:"max-idle-time,omitempty")"),
      EntryField<O>("MaxDatagramFrameSize", &O::MaxDatagramFrameSize,
                    R"(inbound:"max-datagram-frame-size,omitempty")"),
      EntryField<O>("ReceiveWindowConn", &O::ReceiveWindowConn,
                    R"(inbound:"recv-window-conn,omitempty")"),
      EntryField<O>("ReceiveWindow", &O::ReceiveWindow, R"(inbound:"recv-window,omitempty")"),
      EntryField<O>("DisableMTUDiscovery", &O::DisableMTUDiscovery,
                    R"(inbound:"disable-mtu-discovery,omitempty")"),
      EntryField<O>("CWND", &O::CWND, R"(inbound:"cwnd,omitempty")"),
      EntryField<O>("BBRProfile", &O::BBRProfile, R"(inbound:"bbr-profile,omitempty")"),
      EntryField<O>("MuxOption", &O::MuxOption, R"(inbound:"mux-option,omitempty")")};
  return t;
}

void to_json(Json& j, const ShadowQuicOption& o) {
  j = o.Base;
  Json users = Json::array();
  for (const auto& u : o.Users)
    users.push_back({{"Username", u.Username}, {"Password", u.Password}});
  j["Users"] = users;
  j["JLSUpstream"] = {{"Addr", o.JLSUpstream.Addr},
                      {"SNI", o.JLSUpstream.SNI},
                      {"Proxy", o.JLSUpstream.Proxy},
                      {"RateLimit", o.JLSUpstream.RateLimit}};
  j["ALPN"] = o.ALPN;
  j["QUICVersions"] = o.QUICVersions;
  j["ZeroRTT"] = o.ZeroRTT;
  j["CongestionController"] = o.CongestionController;
  j["Up"] = o.Up;
  j["Down"] = o.Down;
  j["IgnoreClientBandwidth"] = o.IgnoreClientBandwidth;
  j["MaxIdleTime"] = o.MaxIdleTime;
  j["MaxDatagramFrameSize"] = o.MaxDatagramFrameSize;
  j["ReceiveWindowConn"] = o.ReceiveWindowConn;
  j["ReceiveWindow"] = o.ReceiveWindow;
  j["DisableMTUDiscovery"] = o.DisableMTUDiscovery;
  j["CWND"] = o.CWND;
  j["BBRProfile"] = o.BBRProfile;
  j["MuxOption"] = o.MuxOption;
}

Result<std::shared_ptr<constant::InboundListener>> NewShadowQuic(ShadowQuicOption option) {
  return NewServerEntry<ShadowQuic>(
      option, "ShadowQuic[%s] proxy listening at: %s", [&](const Base& base) {
        return ServerOfKeys<shadowquic::ShadowQuicServer, shadowquic::ShadowQuicKeys>(
            option, base.RawAddress());
      });
}

}  // namespace tarsel::listener::inbound

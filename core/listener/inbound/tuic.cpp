#include "listener/inbound/tuic.h"

namespace tarsel::listener::inbound {

namespace structure = common::structure;

const structure::FieldTable& TuicOption::StructureFields() {
  using structure::Field;
  using O = TuicOption;
  static const structure::FieldTable t = {
      Field("Base", &O::Base, R"(inbound:",squash")"),
      Field("Token", &O::Token, R"(inbound:"token,omitempty")"),
      Field("Users", &O::Users, R"(inbound:"users,omitempty")"),
      // Required, as for "hysteria2": both empty texts ask for a generated certificate.
      Field("Certificate", &O::Certificate, R"(inbound:"certificate")"),
      Field("PrivateKey", &O::PrivateKey, R"(inbound:"private-key")"),
      Field("CongestionController", &O::CongestionController,
            R"(inbound:"congestion-controller,omitempty")"),
      Field("MaxIdleTime", &O::MaxIdleTime, R"(inbound:"max-idle-time,omitempty")"),
      Field("AuthenticationTimeout", &O::AuthenticationTimeout,
            R"(inbound:"authentication-timeout,omitempty")"),
      Field("ALPN", &O::ALPN, R"(inbound:"alpn,omitempty")"),
      Field("MaxUdpRelayPacketSize", &O::MaxUdpRelayPacketSize,
            R"(inbound:"max-udp-relay-packet-size,omitempty")"),
      Field("CWND", &O::CWND, R"(inbound:"cwnd,omitempty")"),
      Field("BBRProfile", &O::BBRProfile, R"(inbound:"bbr-profile,omitempty")"),
      Field("MaxDatagramFrameSize", &O::MaxDatagramFrameSize,
            R"(inbound:"max-datagram-frame-size,omitempty")")};
  return t;
}

void to_json(Json& j, const TuicOption& o) {
  j = o.Base;
  j["Token"] = o.Token;
  j["Users"] = o.Users;
  j["Certificate"] = o.Certificate;
  j["PrivateKey"] = o.PrivateKey;
  j["CongestionController"] = o.CongestionController;
  j["MaxIdleTime"] = o.MaxIdleTime;
  j["AuthenticationTimeout"] = o.AuthenticationTimeout;
  j["ALPN"] = o.ALPN ? Json(*o.ALPN) : Json(nullptr);
  j["MaxUdpRelayPacketSize"] = o.MaxUdpRelayPacketSize;
  j["CWND"] = o.CWND;
  j["BBRProfile"] = o.BBRProfile;
  j["MaxDatagramFrameSize"] = o.MaxDatagramFrameSize;
}

Result<std::shared_ptr<constant::InboundListener>> NewTuic(TuicOption option) {
  auto base = Base::NewBase(option.Base);
  if (!base) return base.error();
  tuic::TuicServer server;
  server.Enable = true;
  server.Listen = base->RawAddress();
  server.Token = option.Token;
  server.Users = option.Users;
  server.Certificate = option.Certificate;
  server.PrivateKey = option.PrivateKey;
  server.CongestionController = option.CongestionController;
  server.MaxIdleTime = option.MaxIdleTime;
  server.AuthenticationTimeout = option.AuthenticationTimeout;
  server.ALPN = option.ALPN;
  server.MaxUdpRelayPacketSize = option.MaxUdpRelayPacketSize;
  server.CWND = option.CWND;
  server.BBRProfile = option.BBRProfile;
  server.MaxDatagramFrameSize = option.MaxDatagramFrameSize;
  auto config = MakeOptionConfig(option);
  return std::shared_ptr<constant::InboundListener>(std::make_shared<Tuic>(
      *base, std::move(server), std::move(config), "Tuic[%s] proxy listening at: %s"));
}

}  // namespace tarsel::listener::inbound

#include "listener/inbound/tuic.h"

#include "listener/inbound/entry_fields.h"

namespace tarsel::listener::inbound {

namespace structure = common::structure;

const structure::FieldTable& TuicOption::StructureFields() {
  using structure::Field;
  using O = TuicOption;
  static const structure::FieldTable t = {
      Field("Base", &O::Base, R"(inbound:",squash")"),
      EntryField<O>("Token", &O::Token, R"(inbound:"token,omitempty")"),
      EntryField<O>("Users", &O::Users, R"(inbound:"users,omitempty")"),
      // Required, as for "hysteria2": both empty texts ask for a generated certificate.
      EntryField<O>("Certificate", &O::Certificate, R"(inbound:"certificate")"),
      EntryField<O>("PrivateKey", &O::PrivateKey, R"(inbound:"private-key")"),
      EntryField<O>("CongestionController", &O::CongestionController,
                    R"(inbound:"congestion-controller,omitempty")"),
      EntryField<O>("MaxIdleTime", &O::MaxIdleTime, R"(inbound:"max-idle-time,omitempty")"),
      EntryField<O>("AuthenticationTimeout", &O::AuthenticationTimeout,
                    R"(inbound:"authentication-timeout,omitempty")"),
      EntryField<O>("ALPN", &O::ALPN, R"(inbound:"alpn,omitempty")"),
      EntryField<O>("MaxUdpRelayPacketSize", &O::MaxUdpRelayPacketSize,
                    R"(inbound:"max-udp-relay-packet-size,omitempty")"),
      EntryField<O>("CWND", &O::CWND, R"(inbound:"cwnd,omitempty")"),
      EntryField<O>("BBRProfile", &O::BBRProfile, R"(inbound:"bbr-profile,omitempty")"),
      EntryField<O>("MaxDatagramFrameSize", &O::MaxDatagramFrameSize,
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
  return NewServerEntry<Tuic>(option, "Tuic[%s] proxy listening at: %s", [&](const Base& base) {
    return ServerOfKeys<tuic::TuicServer, tuic::TuicKeys>(option, base.RawAddress());
  });
}

}  // namespace tarsel::listener::inbound

#pragma once
// The "tuic" entries of the "listeners" section: a TUIC server on every address of the entry.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "listener/inbound/base.h"
#include "listener/inbound/server_entry.h"
#include "listener/tuic/listener.h"

namespace tarsel::listener::inbound {

struct TuicOption : tuic::TuicKeys {
  // The defaults are filled in before decoding, so an entry that writes them out equals one that
  // leaves them: "congestion-controller" bbr, "max-idle-time" 15000, "authentication-timeout"
  // 1000, "alpn" [h3], "max-udp-relay-packet-size" 1500.
  TuicOption() {
    CongestionController = "bbr";
    MaxIdleTime = 15000;
    AuthenticationTimeout = 1000;
    ALPN = std::vector<std::string>{"h3"};
    MaxUdpRelayPacketSize = 1500;
  }

  BaseOption Base;
  static const common::structure::FieldTable& StructureFields();
};
void to_json(Json& j, const TuicOption& o);

using Tuic = ServerEntry<tuic::Listener, tuic::TuicServer, tuic::Listener::New>;

Result<std::shared_ptr<constant::InboundListener>> NewTuic(TuicOption option);

}  // namespace tarsel::listener::inbound

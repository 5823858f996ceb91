#pragma once
// The "shadowquic" entries of the "listeners" section: a ShadowQUIC server on every address of
// the entry.
#include <memory>

#include "listener/inbound/base.h"
#include "listener/inbound/server_entry.h"
#include "listener/shadowquic/listener.h"

namespace tarsel::listener::inbound {

struct ShadowQuicOption : shadowquic::ShadowQuicKeys {
  // The defaults are filled in before decoding: "max-idle-time" 30000, "alpn" [h3],
  // "max-datagram-frame-size" 1400, "congestion-controller" bbr, "zero-rtt" true.
  ShadowQuicOption() {
    MaxIdleTime = 30000;
    ALPN = {"h3"};
    MaxDatagramFrameSize = 1400;
    CongestionController = "bbr";
    ZeroRTT = true;
  }

  BaseOption Base;
  static const common::structure::FieldTable& StructureFields();
};
void to_json(Json& j, const ShadowQuicOption& o);

using ShadowQuic =
    ServerEntry<shadowquic::Listener, shadowquic::ShadowQuicServer, shadowquic::Listener::New>;

Result<std::shared_ptr<constant::InboundListener>> NewShadowQuic(ShadowQuicOption option);

}  // namespace tarsel::listener::inbound

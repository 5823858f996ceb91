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

struct TuicOption {
  BaseOption Base;
  std::vector<std::string> Token;            // "token"
  std::map<std::string, std::string> Users;  // "users"
  std::string Certificate;                   // "certificate"
  std::string PrivateKey;                    // "private-key"
  // Filled in before decoding, so an entry that writes them out equals one that leaves them.
  std::string CongestionController = "bbr";  // "congestion-controller"
  int MaxIdleTime = 15000;                   // "max-idle-time"
  int AuthenticationTimeout = 1000;          // "authentication-timeout"
  std::optional<std::vector<std::string>> ALPN = std::vector<std::string>{"h3"};  // "alpn"
  int MaxUdpRelayPacketSize = 1500;  // "max-udp-relay-packet-size"
  int CWND = 0;                      // "cwnd"
  std::string BBRProfile;            // "bbr-profile"
  int MaxDatagramFrameSize = 0;      // "max-datagram-frame-size"
  static const common::structure::FieldTable& StructureFields();
};
void to_json(Json& j, const TuicOption& o);

using Tuic = ServerEntry<tuic::Listener, tuic::TuicServer>;

Result<std::shared_ptr<constant::InboundListener>> NewTuic(TuicOption option);

}  // namespace tarsel::listener::inbound

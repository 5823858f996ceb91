#pragma once
// The "trusttunnel" entries of the "listeners" section: a TrustTunnel server on every address
// of the entry.
#include <memory>
#include <string>
#include <vector>

#include "listener/config/tls_keys.h"
#include "listener/inbound/base.h"
#include "listener/inbound/server_entry.h"
#include "listener/trusttunnel/listener.h"

namespace tarsel::listener::inbound {

struct TrustTunnelUserOption {
  std::string Username;  // "username", required
  std::string Password;  // "password", required
  static const common::structure::FieldTable& StructureFields();
};

struct TrustTunnelOption : config::TlsKeys {
  BaseOption Base;
  std::vector<TrustTunnelUserOption> Users;  // "users"; a later name replaces an earlier one
  std::vector<std::string> Network;          // "network"
  std::string CongestionController;          // "congestion-controller"
  int CWND = 0;                              // "cwnd"
  std::string BBRProfile;                    // "bbr-profile"
  static const common::structure::FieldTable& StructureFields();
};
void to_json(Json& j, const TrustTunnelOption& o);

using TrustTunnel =
    ServerEntry<trusttunnel::Listener, trusttunnel::TrustTunnelServer, trusttunnel::NewListener>;

Result<std::shared_ptr<constant::InboundListener>> NewTrustTunnel(TrustTunnelOption option);

}  // namespace tarsel::listener::inbound

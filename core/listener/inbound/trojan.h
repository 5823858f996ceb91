#pragma once
// The "trojan" entries of the "listeners" section: a Trojan server on every address of the
// entry.
#include <memory>
#include <string>
#include <vector>

#include "listener/config/stream_server.h"
#include "listener/inbound/base.h"
#include "listener/inbound/server_entry.h"
#include "listener/trojan/listener.h"

namespace tarsel::listener::inbound {

struct TrojanUserOption {
  std::string Username;  // "username"
  std::string Password;  // "password", required
  static const common::structure::FieldTable& StructureFields();
};

struct TrojanSSOptionOption {
  bool Enabled = false;  // "enabled"
  std::string Method;    // "method"
  std::string Password;  // "password"
  static const common::structure::FieldTable& StructureFields();
};

struct TrojanOption : config::StreamServerKeys {
  BaseOption Base;
  std::vector<TrojanUserOption> Users;  // "users", required
  bool AllowInsecure = false;           // "allow-insecure"
  TrojanSSOptionOption TrojanSSOption;  // "ss-option"
  static const common::structure::FieldTable& StructureFields();
};
void to_json(Json& j, const TrojanOption& o);

using Trojan = ServerEntry<trojan::Listener, trojan::TrojanServer, trojan::NewListener>;

Result<std::shared_ptr<constant::InboundListener>> NewTrojan(TrojanOption option);

}  // namespace tarsel::listener::inbound

#pragma once
// The "vless" entries of the "listeners" section: a VLESS server on every address of the
// entry.
#include <memory>
#include <string>
#include <vector>

#include "listener/config/stream_server.h"
#include "listener/inbound/base.h"
#include "listener/inbound/server_entry.h"
#include "listener/vless/listener.h"

namespace tarsel::listener::inbound {

struct VlessUserOption {
  std::string Username;  // "username"
  std::string UUID;      // "uuid", required
  std::string Flow;      // "flow"
  static const common::structure::FieldTable& StructureFields();
};

struct VlessOption : config::StreamServerKeys {
  BaseOption Base;
  std::vector<VlessUserOption> Users;  // "users", required
  std::string Decryption;              // "decryption"
  vless::XHTTPConfig XHTTPConfig;      // "xhttp-config"
  bool AllowInsecure = false;          // "allow-insecure"
  static const common::structure::FieldTable& StructureFields();
};
void to_json(Json& j, const VlessOption& o);

using Vless = ServerEntry<vless::Listener, vless::VlessServer, vless::NewListener>;

Result<std::shared_ptr<constant::InboundListener>> NewVless(VlessOption option);

}  // namespace tarsel::listener::inbound

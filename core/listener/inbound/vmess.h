#pragma once
// The "vmess" entries of the "listeners" section: a VMess server on every address of the
// entry.
#include <memory>
#include <string>
#include <vector>

#include "listener/config/stream_server.h"
#include "listener/inbound/base.h"
#include "listener/inbound/server_entry.h"
#include "listener/vmess/listener.h"

namespace tarsel::listener::inbound {

struct VmessUserOption {
  std::string Username;  // "username"
  std::string UUID;      // "uuid", required
  int AlterID = 0;       // "alterId"
  static const common::structure::FieldTable& StructureFields();
};

struct VmessOption : config::StreamServerKeys {
  BaseOption Base;
  std::vector<VmessUserOption> Users;  // "users", required
  config::MKCPConfig MKCPConfig;       // "mkcp-config"
  config::TLSMirror TLSMirrorConfig;   // "tlsmirror-config"
  config::MekyaConfig MekyaConfig;     // "mekya-config"
  static const common::structure::FieldTable& StructureFields();
};
void to_json(Json& j, const VmessOption& o);

using Vmess = ServerEntry<vmess::Listener, vmess::VmessServer, vmess::NewListener>;

Result<std::shared_ptr<constant::InboundListener>> NewVmess(VmessOption option);

}  // namespace tarsel::listener::inbound

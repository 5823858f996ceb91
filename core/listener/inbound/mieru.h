#pragma once
// The "mieru" entries of the "listeners" section: a mieru server on every address of the
// entry, serving its users.
#include <map>
#include <memory>
#include <string>

#include "listener/inbound/base.h"
#include "listener/inbound/server_entry.h"
#include "listener/mieru/listener.h"

namespace tarsel::listener::inbound {

struct MieruOption {
  BaseOption Base;
  std::string Transport;                     // "transport": "TCP" or "UDP"
  std::map<std::string, std::string> Users;  // "users": name -> password
  std::string TrafficPattern;                // "traffic-pattern"
  bool UserHintIsMandatory = false;          // "user-hint-is-mandatory"
  static const common::structure::FieldTable& StructureFields();
};
void to_json(Json& j, const MieruOption& o);

using Mieru = ServerEntry<mieru::Listener, mieru::ListenerSettings, mieru::NewListener>;

// Errors: "failed to build mieru server config: failed to validate mieru option: ..." (the
// transport, the users, the traffic pattern) and "failed to build mieru server config: port is
// not set".
Result<std::shared_ptr<constant::InboundListener>> NewMieru(MieruOption option);

}  // namespace tarsel::listener::inbound

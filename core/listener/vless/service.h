#pragma once
// What a VLESS server decides about one request: who the user is and whether the flow and the
// command can be served. Every refusal closes the connection without a reply.
#include <map>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "listener/vless/server_config.h"
#include "transport/vless/header.h"

namespace tarsel::listener::vless {

struct UserEntry {
  std::string name;
  std::string flow;
};

// UUID -> user; a later duplicate replaces the earlier one.
using UserMap = std::map<transport::vless::UserID, UserEntry>;
UserMap BuildUserMap(const std::vector<VlessUser>& users);

// The user of an accepted request. Refusals: "unknown UUID: <uuid>", "flow mismatch: expected
// <flow or none>, but got <flow>", "unknown flow: <flow>", "xtls-rprx-vision flow does not
// support UDP", "unknown command: <n>". Command 3 is a Mux.Cool session of the user.
Result<UserEntry> Admit(const UserMap& users, const transport::vless::Request& request);

}  // namespace tarsel::listener::vless

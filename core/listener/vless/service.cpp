#include "listener/vless/service.h"

#include <boost/uuid/uuid_io.hpp>

#include "common/utils/uuid.h"

namespace tarsel::listener::vless {

namespace vl = transport::vless;

UserMap BuildUserMap(const std::vector<VlessUser>& users) {
  UserMap map;
  for (const VlessUser& u : users) {
    const common::utils::UUID uuid = common::utils::UUIDMap(u.UUID);
    vl::UserID id;
    std::copy(uuid.begin(), uuid.end(), id.begin());
    map[id] = {u.Username, u.Flow};
  }
  return map;
}

Result<UserEntry> Admit(const UserMap& users, const vl::Request& request) {
  auto user = users.find(request.id);
  if (user == users.end()) {
    common::utils::UUID uuid;
    std::copy(request.id.begin(), request.id.end(), uuid.begin());
    return Error::New("unknown UUID: " + boost::uuids::to_string(uuid));
  }
  const std::string& requested = request.addons.Flow;
  const std::string& expected = user->second.flow;
  if (!requested.empty() && requested != expected) {
    return Error::New("flow mismatch: expected " + (expected.empty() ? "none" : expected) +
                      ", but got " + requested);
  }
  if (!requested.empty()) {
    if (requested != vl::kFlowVision) return Error::New("unknown flow: " + requested);
    if (request.command == vl::kCommandUDP)
      return Error::New(std::string(vl::kFlowVision) + " flow does not support UDP");
  }
  switch (request.command) {
    case vl::kCommandTCP:
    case vl::kCommandUDP:
    case vl::kCommandMux:
      return user->second;
    default:
      return Errorf("unknown command: %d", int(request.command));
  }
}

}  // namespace tarsel::listener::vless

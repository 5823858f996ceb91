#pragma once
// The process-wide side of the Tailscale node facility: the factory a build installs for its
// node (this build installs none), the functions that complete the host information every
// node reports to its control server, and the facility's environment switches.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/tailscale/node.h"

namespace platform::tailscale {

using NodeFactory = std::function<std::shared_ptr<Node>(NodeSettings)>;

struct Facility {
  std::string Version;  // the node software's own version text
  NodeFactory NewNode;
};

// Replaces the installed facility; an empty factory removes it.
void InstallFacility(Facility facility);
// The installed facility, if any.
std::optional<Facility> InstalledFacility();

// What a node tells its control server about the machine it runs on.
struct Hostinfo {
  std::string IPNVersion;  // the software version text
};

// Each added function completes every Hostinfo a node reports, in the order they were added.
void AddHostinfoHook(std::function<void(Hostinfo&)> hook);
void ApplyHostinfoHooks(Hostinfo& info);

// The facility's environment switches, read by the node ("TS_NO_LOGS_NO_SUPPORT", ...): empty
// when not set.
void SetEnvSwitch(const std::string& name, const std::string& value);
std::string EnvSwitch(const std::string& name);

}  // namespace platform::tailscale

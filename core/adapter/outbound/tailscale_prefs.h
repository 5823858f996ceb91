#pragma once
// Which node preferences a "tailscale" entry asks for: the edit sent when the node starts, and
// whether the exit node has to wait for the node's status (a node given by IP or name).
#include <optional>
#include <string>

#include "platform/tailscale/node.h"

namespace tarsel::adapter::outbound {

// The keys of a "tailscale" entry that become node preferences.
struct TailscalePrefsOption {
  std::optional<bool> AcceptRoutes;
  std::string ExitNode;
  std::optional<bool> ExitNodeAllowLANAccess;
};

// False without an exit node; true unless it is "auto:" followed by an expression.
bool tailscaleExitNodeNeedsStatus(const TailscalePrefsOption& option);

// The edit sent at start: accept-routes when given, the automatic exit-node expression, and
// allow-LAN when given and the exit node does not wait for the status. None when nothing is
// marked.
std::optional<platform::tailscale::MaskedPrefs> buildTailscaleMaskedPrefs(
    const TailscalePrefsOption& option);

}  // namespace tarsel::adapter::outbound

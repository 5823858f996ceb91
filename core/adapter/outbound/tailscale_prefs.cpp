/*
 * Splits an entry's wishes into what can be sent at start and what must wait for the node's
 * status; both functions use one parser, so they agree on which exit nodes wait.
 */
#include "adapter/outbound/tailscale_prefs.h"

#include <string_view>

namespace tarsel::adapter::outbound {

namespace {

constexpr std::string_view kAutoExitNodePrefix = "auto:";

// The expression of "auto:<expression>"; none for a bare "auto:" or any other text.
std::optional<std::string> AutoExitNodeExpression(const std::string& exit_node) {
  // "auto:any" gives "any"; "auto:" alone is too short and counts as a node name.
  if (exit_node.size() <= kAutoExitNodePrefix.size() ||
      exit_node.compare(0, kAutoExitNodePrefix.size(), kAutoExitNodePrefix) != 0)
    return std::nullopt;
  return exit_node.substr(kAutoExitNodePrefix.size());
}

}  // namespace

bool tailscaleExitNodeNeedsStatus(const TailscalePrefsOption& option) {
  if (option.ExitNode.empty()) return false;
  return !AutoExitNodeExpression(option.ExitNode);
}

std::optional<platform::tailscale::MaskedPrefs> buildTailscaleMaskedPrefs(
    const TailscalePrefsOption& option) {
  platform::tailscale::MaskedPrefs prefs;
  prefs.RouteAll = option.AcceptRoutes;
  prefs.AutoExitNode = AutoExitNodeExpression(option.ExitNode);
  // Allow-LAN belongs with the exit node, so it is held back while that one waits.
  if (!tailscaleExitNodeNeedsStatus(option))
    prefs.ExitNodeAllowLANAccess = option.ExitNodeAllowLANAccess;
  if (prefs.Empty()) return std::nullopt;
  return prefs;
}

}  // namespace tarsel::adapter::outbound

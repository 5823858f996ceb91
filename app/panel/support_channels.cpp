/*
 * Picks the support chat and page out of a configuration; without one it parses an empty JSON
 * object, so the parser's own defaults apply.
 */
#include "app/panel/support_channels.h"

#include <nlohmann/json.hpp>

namespace nerovik::panel {

shell::SupportChannels supportChannels(const std::optional<RemoteConfig>& config) {
  const RemoteConfig used =
      config ? *config : RemoteConfig::fromJson(nlohmann::ordered_json::object());
  return shell::SupportChannels{used.chatwoot.baseUrl, used.chatwoot.websiteToken, used.supportUrl};
}

}  // namespace nerovik::panel

#include "adapter/outbound/unsupported_plugin.h"

#include <functional>
#include <map>

namespace tarsel::adapter::outbound {

namespace {

const std::map<std::string, std::string, std::less<>> kPluginErrorNames = {
    {"restls", "restls-plugin"},
    {"jls", "jls-plugin"},
};
const Error kPluginNotSupported = Error::New("plugin not supported by this build");

}  // namespace

Error UnsupportedPluginError(std::string_view kind, const std::string& addr,
                             std::string_view name) {
  auto plugin = kPluginErrorNames.find(name);
  if (plugin == kPluginErrorNames.end()) return {};
  return Errorf("%s %s initialize %s error: %w", kind, addr, plugin->second, kPluginNotSupported);
}

}  // namespace tarsel::adapter::outbound

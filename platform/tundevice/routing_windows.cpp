#include "platform/tundevice/routing.h"

namespace platform::tundevice {

// Routes of the Wintun adapter come with the adapter; until then there is nothing to set.
std::string ConfigureRouting(const RoutingSettings&) {
  return "the Wintun adapter is not available in this build";
}

std::string UpdateInterfaceRules(const RoutingSettings&, std::vector<std::string>&) {
  return {};
}

std::string DefaultRouteInterface(const std::string&) {
  return {};
}

std::string RemoveRouting(int, int) {
  return {};
}

}  // namespace platform::tundevice

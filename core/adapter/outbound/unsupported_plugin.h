#pragma once
// The plug-ins and camouflages an entry may name that this build does not carry yet.
#include <string>
#include <string_view>

#include "common/errors/errors.h"

namespace tarsel::adapter::outbound {

// For "restls" or "jls": "<kind> <addr> initialize <name>-plugin error: plugin not supported
// by this build", so that such an entry fails instead of dialing without its camouflage. No
// error for any other name.
Error UnsupportedPluginError(std::string_view kind, const std::string& addr, std::string_view name);

}  // namespace tarsel::adapter::outbound

#pragma once

#include <string_view>

namespace helper::service::hub {

// True when `arg` is at most one "+" and then only ASCII digits forming 1 to 65535 (leading
// zeros allowed): the one argument the service passes to the core.
bool IsLoopbackPortArgument(std::string_view arg);

}  // namespace helper::service::hub

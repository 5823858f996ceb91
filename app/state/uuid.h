#pragma once

#include <string>

namespace nerovik::state {

// A random UUID of version 4: 32 lower-case hexadecimal digits grouped 8-4-4-4-12.
std::string uuidV4();

}  // namespace nerovik::state

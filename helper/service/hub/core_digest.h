#pragma once

#include <string>

#include "platform/process/process.h"

namespace helper::service::hub {

// SHA-256 of the whole program, read through `program` itself in 4096-byte blocks, as 64
// lower-case hexadecimal digits; the empty text when `program` is null or a read fails.
std::string Sha256OfProgram(platform::process::PinnedExecutable* program);

}  // namespace helper::service::hub

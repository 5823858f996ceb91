#pragma once

#include <string>

namespace platform::gpu_info {

// The name of the primary display adapter as UTF-8, or the empty text when there is none.
// Never fails: every lookup problem gives the empty text.
std::string PrimaryGpuName();

}  // namespace platform::gpu_info

#pragma once
// Process-wide profile switches.
#include <atomic>

namespace tarsel::component::profile {

// Whether the chosen member of each selectable group is kept in the cache file. On at start;
// the apply step sets it from the configuration's "store-selected".
inline std::atomic<bool> StoreSelected{true};

}  // namespace tarsel::component::profile

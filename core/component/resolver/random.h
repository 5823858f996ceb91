#pragma once
// Uniform random picks among lookup answers.
#include <cstddef>

namespace tarsel::component::resolver {

// A uniformly chosen index below `n` (n > 0).
size_t RandomIndex(size_t n);

}  // namespace tarsel::component::resolver

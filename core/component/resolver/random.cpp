#include "component/resolver/random.h"

#include <random>

namespace tarsel::component::resolver {

size_t RandomIndex(size_t n) {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_int_distribution<size_t>(0, n - 1)(engine);
}

}  // namespace tarsel::component::resolver

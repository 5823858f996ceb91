#pragma once
// A uniformly drawn entry of a built-in list.
#include <random>
#include <span>

namespace tarsel::common::convert {

template <class T>
const T& RandomPick(std::span<const T> list) {
  // Not for secrets: the lists only vary what the traffic looks like.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<size_t> index(0, list.size() - 1);
  return list[index(generator)];
}

}  // namespace tarsel::common::convert

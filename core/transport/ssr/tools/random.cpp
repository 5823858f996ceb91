#include "transport/ssr/tools/random.h"

#include <openssl/rand.h>

#include <random>

namespace tarsel::transport::ssr::tools {

namespace {

std::mt19937& Generator() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return generator;
}

}  // namespace

void RandomBytes(std::span<uint8_t> out) {
  if (!out.empty()) RAND_bytes(out.data(), static_cast<int>(out.size()));
}

int Intn(int n) {
  if (n <= 0) return 0;
  return std::uniform_int_distribution<int>(0, n - 1)(Generator());
}

uint32_t Uint32() {
  return static_cast<uint32_t>(Generator()());
}

}  // namespace tarsel::transport::ssr::tools

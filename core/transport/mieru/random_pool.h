#pragma once
// RandomPool: random bytes drawn from the system generator a few kilobytes at a time. A segment
// needs several small random values (padding lengths and bytes); asking the system for each
// costs a system call apiece.
#include <array>
#include <cstddef>
#include <cstdint>

namespace tarsel::transport::mieru {

class RandomPool {
 public:
  void Fill(uint8_t* out, size_t n);
  // Uniform in [0, below); 0 when below is 0.
  uint32_t Uniform(uint32_t below);

 private:
  std::array<uint8_t, 4096> bytes_{};
  size_t used_ = bytes_.size();
};

}  // namespace tarsel::transport::mieru

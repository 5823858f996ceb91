#pragma once
// For tests that pin down a controller's window sequence over a long scripted run: a seeded
// generator of the script's choices, and the sequence summed up in one line (its length, a
// hash of every window, seventeen windows spread over it and the last one) that a test compares
// with the line recorded when the sequence was known good.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tarsel::congestion {

class ScriptChoices {
 public:
  explicit ScriptChoices(uint64_t seed) : state_(seed) {}
  // A number below `n`.
  uint32_t Below(uint32_t n) {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state_ >> 33) % n;
  }

 private:
  uint64_t state_;
};

class WindowTrace {
 public:
  void Add(uint64_t window) { windows_.push_back(window); }

  std::string Summary() const {
    uint64_t hash = 1469598103934665603ull;  // FNV-1a over the windows' little-endian bytes
    for (uint64_t w : windows_) {
      for (int i = 0; i < 8; ++i) {
        hash ^= (w >> (8 * i)) & 0xff;
        hash *= 1099511628211ull;
      }
    }
    char head[64];
    std::snprintf(head, sizeof head, "n=%zu fnv=0x%016llx samples:", windows_.size(),
                  static_cast<unsigned long long>(hash));
    std::string line = head;
    const size_t stride = windows_.size() / 16;
    for (size_t i = 0; stride > 0 && i < windows_.size(); i += stride)
      line += " " + std::to_string(windows_[i]);
    if (!windows_.empty()) line += " last=" + std::to_string(windows_.back());
    return line;
  }

 private:
  std::vector<uint64_t> windows_;
};

}  // namespace tarsel::congestion

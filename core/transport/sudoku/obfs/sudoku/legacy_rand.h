#pragma once
// LegacyRand: the additive lagged-Fibonacci generator (607 words, tap 273) that both Sudoku
// peers seed from the key to shuffle the grids. Its draws must equal Go 1.19's math/rand
// (`rand.NewSource(seed)`, `Rand.Shuffle`) exactly: a peer built on that library derives its
// tables the same way.
#include <array>
#include <cstdint>
#include <vector>

namespace tarsel::transport::sudoku::obfs::sudoku {

class LegacyRand {
 public:
  static constexpr int kLength = 607;
  static constexpr int kTap = 273;

  explicit LegacyRand(int64_t seed) { Seed(seed); }

  void Seed(int64_t seed);
  uint64_t Uint64();
  int64_t Int63() { return static_cast<int64_t>(Uint64() & ~(uint64_t{1} << 63)); }
  uint32_t Uint32() { return static_cast<uint32_t>(Int63() >> 31); }
  // Uniform below n, 0 < n < 2^31 (Lemire's multiply with a rejection step).
  int32_t Int31n(int32_t n);

  template <class T>
  void Shuffle(std::vector<T>& items) {
    for (int i = static_cast<int>(items.size()) - 1; i > 0; --i) {
      int j = Int31n(i + 1);
      std::swap(items[i], items[j]);
    }
  }

 private:
  static const std::array<int64_t, kLength> kCooked;

  int tap_ = 0;
  int feed_ = 0;
  std::array<int64_t, kLength> vec_{};
};

}  // namespace tarsel::transport::sudoku::obfs::sudoku

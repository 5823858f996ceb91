#pragma once
// SudokuRand: the per-connection xorshift64* generator the codecs draw their choices from
// (hint set, hint order, padding). Nothing of it has to match the peer; it only has to be cheap.
// One connection or writer owns one.
#include <cstdint>

namespace tarsel::transport::sudoku::obfs::sudoku {

class SudokuRand {
 public:
  // Seeded from the system's random source, else from the clock.
  static SudokuRand NewSeeded();
  // A zero seed would stay zero for ever; it is replaced by a fixed odd constant.
  explicit SudokuRand(uint64_t seed);

  uint64_t Uint64() {
    have_cached_ = false;
    return Step();
  }
  // Each 64-bit step gives two 32-bit draws: the high half now, the low half next time.
  uint32_t Uint32() {
    if (have_cached_) {
      have_cached_ = false;
      return cached_;
    }
    uint64_t v = Step();
    cached_ = static_cast<uint32_t>(v);
    have_cached_ = true;
    return static_cast<uint32_t>(v >> 32);
  }
  // Below n; 0 without a draw when n < 2.
  int Intn(int n) {
    if (n < 2) return 0;
    return static_cast<int>((uint64_t{Uint32()} * static_cast<uint64_t>(n)) >> 32);
  }

 private:
  uint64_t Step() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1DULL;
  }

  uint64_t state_;
  uint32_t cached_ = 0;
  bool have_cached_ = false;
};

}  // namespace tarsel::transport::sudoku::obfs::sudoku

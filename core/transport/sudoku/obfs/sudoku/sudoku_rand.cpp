/*
 * Seeds the generator either from the caller's number or from eight random bytes; both ways end in
 * the one constructor.
 */
#include "transport/sudoku/obfs/sudoku/sudoku_rand.h"

#include <openssl/rand.h>

#include <chrono>

namespace tarsel::transport::sudoku::obfs::sudoku {

namespace {
constexpr uint64_t kZeroSeedReplacement = 0x9E3779B97F4A7C15ULL;  // odd, golden-ratio bits
}

SudokuRand::SudokuRand(uint64_t seed) : state_(seed == 0 ? kZeroSeedReplacement : seed) {}

SudokuRand SudokuRand::NewSeeded() {
  uint8_t b[8];
  uint64_t seed = 0;
  if (RAND_bytes(b, sizeof b) == 1) {
    // The first byte drawn ends up on top; eight zero bytes are caught by the constructor's
    // replacement.
    for (uint8_t x : b)
      seed = seed << 8 | x;
  } else {
    seed = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  }
  return SudokuRand(seed);
}

}  // namespace tarsel::transport::sudoku::obfs::sudoku

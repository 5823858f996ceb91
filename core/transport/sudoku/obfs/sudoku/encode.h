#pragma once
// The Sudoku codec's encoders and its padding probability, shared by the codec connection and
// the server's downlink writer.
#include <cstdint>
#include <span>
#include <vector>

#include "transport/sudoku/obfs/sudoku/sudoku_rand.h"
#include "transport/sudoku/obfs/sudoku/table.h"

namespace tarsel::transport::sudoku::obfs::sudoku {

// 100 % padding: every test succeeds without a draw.
inline constexpr uint64_t kAlwaysPad = uint64_t{1} << 32;

// The connection's padding probability in units of 2^-32, drawn once between the configured
// minimum and maximum percent (the maximum is raised to the minimum; both are cut to 0..100).
uint64_t PickPaddingThreshold(SudokuRand& rng, int min_percent, int max_percent);

// One padding test: a fresh 32-bit draw below the threshold.
inline bool PaddingTest(SudokuRand& rng, uint64_t threshold) {
  if (threshold >= kAlwaysPad) return true;
  return rng.Uint32() < threshold;
}

// One optional padding byte from 32 random bits, written at `w` without a branch: the byte is
// always stored and kept (w advances) only when the test passes. The high 20 bits make the test
// (the threshold taken at 2^-20), the low 12 pick the byte: one generator step serves two of
// these. Padding falls at random, so a branch on it would miss at every padding byte.
inline uint8_t* MaybePad(uint8_t* w, uint32_t draw, uint64_t threshold, const uint8_t* pool,
                         uint32_t pool_size) {
  *w = pool[((draw & 0xFFF) * pool_size) >> 12];
  return w + ((draw >> 12) < (threshold >> 12));
}

// Encodes `in` into `out` (cleared first): each byte as one of its hint sets in a random order,
// with padding bytes by the threshold (none at 0, exactly 9n + 1 bytes at 100 %).
void EncodeSudokuPayload(std::vector<uint8_t>& out, const Table& table, SudokuRand& rng,
                         uint64_t threshold, std::span<const uint8_t> in);

}  // namespace tarsel::transport::sudoku::obfs::sudoku

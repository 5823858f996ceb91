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

// Encodes `in` into `out` (cleared first): each byte as one of its hint sets in a random order,
// with padding bytes by the threshold (none at 0, exactly 9n + 1 bytes at 100 %).
void EncodeSudokuPayload(std::vector<uint8_t>& out, const Table& table, SudokuRand& rng,
                         uint64_t threshold, std::span<const uint8_t> in);

}  // namespace tarsel::transport::sudoku::obfs::sudoku

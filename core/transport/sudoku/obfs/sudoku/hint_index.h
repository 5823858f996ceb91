#pragma once
// HintIndex: four hints back to their byte value without sorting them or probing a hash map.
// Every hint byte (a digit at a grid position) keeps the set of grids that agree with it, as a
// bit set of the 288 grids; the four sets intersected leave exactly one grid when the hints form
// a puzzle with one solution, and that grid's byte value is the answer. The sets of all 256
// byte values take 10 KiB, so the lookup stays in the first-level cache, and the order the hints
// arrived in does not matter because intersection does not care.
#include <array>
#include <bit>
#include <cstdint>
#include <span>

#include "transport/sudoku/obfs/sudoku/layout.h"

namespace tarsel::transport::sudoku::obfs::sudoku {

class HintIndex {
 public:
  // `byte_of_grid`: for each grid (in GenerateAllGrids order) the byte value it stands for, or -1
  // when the key left it unused. Only the layout's own hint bytes join; every other byte (padding,
  // and the aliases a layout reads but never writes) matches no grid.
  void Build(const ByteLayout& layout, std::span<const int16_t> byte_of_grid);

  // -1 when the four hints are no puzzle with a single solution that stands for a byte: a cell
  // named twice, digits no grid has, or a grid the key left unused.
  int Find(uint8_t a, uint8_t b, uint8_t c, uint8_t d) const {
    const auto& ga = grids_[a];
    const auto& gb = grids_[b];
    const auto& gc = grids_[c];
    const auto& gd = grids_[d];
    unsigned nonzero_words = 0;
    bool several = false;
    unsigned grid = 0;
    for (unsigned w = 0; w < kWords; ++w) {
      uint64_t m = ga[w] & gb[w] & gc[w] & gd[w];
      nonzero_words += m != 0;
      several |= (m & (m - 1)) != 0;
      // Without a branch: which word holds the grid is random, so a branch would miss often.
      // The top bit only keeps the count defined for an empty word, whose share is masked off.
      unsigned first = w * 64 + static_cast<unsigned>(std::countr_zero(m | uint64_t{1} << 63));
      grid += first & (0u - static_cast<unsigned>(m != 0));
    }
    // Three distinct cells can already pin a grid: the fourth hint must name a fourth cell. Each
    // hint is one cell bit, so the sum equals the union exactly when no cell is named twice.
    unsigned cells_or = cell_bit_[a] | cell_bit_[b] | cell_bit_[c] | cell_bit_[d];
    unsigned cells_sum = cell_bit_[a] + cell_bit_[b] + cell_bit_[c] + cell_bit_[d];
    if (nonzero_words != 1 || several || cells_or != cells_sum) return -1;
    return byte_of_grid_[grid];
  }

 private:
  static constexpr unsigned kGrids = 288;
  static constexpr unsigned kWords = (kGrids + 63) / 64;

  std::array<std::array<uint64_t, kWords>, 256> grids_{};
  std::array<uint16_t, 256> cell_bit_{};
  std::array<int16_t, kGrids> byte_of_grid_{};
};

}  // namespace tarsel::transport::sudoku::obfs::sudoku

#include "transport/sudoku/obfs/sudoku/hint_index.h"

#include <algorithm>

#include "transport/sudoku/obfs/sudoku/table.h"

namespace tarsel::transport::sudoku::obfs::sudoku {

void HintIndex::Build(const ByteLayout& layout, std::span<const int16_t> byte_of_grid) {
  const auto& grids = GenerateAllGrids();
  grids_ = {};
  cell_bit_ = {};
  byte_of_grid_.fill(-1);
  std::copy_n(byte_of_grid.begin(), std::min<size_t>(byte_of_grid.size(), kGrids),
              byte_of_grid_.begin());
  for (int digit = 1; digit <= 4; ++digit) {
    for (int cell = 0; cell < 16; ++cell) {
      uint8_t hint = layout.HintByte(digit, cell);
      cell_bit_[hint] = static_cast<uint16_t>(1u << cell);
      for (unsigned g = 0; g < grids.size() && g < kGrids; ++g) {
        if (grids[g][cell] == digit) grids_[hint][g / 64] |= uint64_t{1} << (g % 64);
      }
    }
  }
}

}  // namespace tarsel::transport::sudoku::obfs::sudoku

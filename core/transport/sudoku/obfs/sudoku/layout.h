#pragma once
// ByteLayout: how one direction's bytes look on the wire. A hint (digit d at grid position p)
// travels as the code byte of the 6-bit value (d - 1) * 16 + p; the packed downlink sends any
// 6-bit group as its code byte. Bytes that are no hint are padding. Three layouts: printable
// text ("ascii"), bytes with bits 7 and 4 clear ("entropy"), and a custom bit pattern.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::transport::sudoku::obfs::sudoku {

struct ByteLayout {
  std::string name;
  uint8_t hint_mask = 0;
  uint8_t hint_value = 0;
  // The padding byte that ends a packed write whose bits do not fill its last group.
  uint8_t pad_marker = 0;
  std::vector<uint8_t> padding_pool;
  std::array<bool, 256> hint_table{};
  std::array<uint8_t, 64> encode_group{};
  std::array<uint8_t, 256> decode_group{};
  // Where decode_group holds a value; equal to hint_table in every layout.
  std::array<bool, 256> group_valid{};

  bool IsHint(uint8_t b) const { return hint_table[b]; }
  // digit 1 to 4, position 0 to 15.
  uint8_t HintByte(int digit, int position) const {
    return encode_group[(digit - 1) * 16 + position];
  }
};

ByteLayout NewASCIILayout();
ByteLayout NewEntropyLayout();
// Eight symbols, the first for bit 7: two "x" (set in every hint), two "p" (the digit, high bit
// first), four "v" (the position, high bit first). Spaces are dropped and case is ignored.
Result<ByteLayout> NewCustomLayout(std::string_view pattern);
// "ascii"/"prefer_ascii" give ASCII; "entropy"/"prefer_entropy"/"" give the custom layout of a
// non-blank pattern, else entropy.
Result<ByteLayout> ResolveLayout(std::string_view mode, std::string_view pattern);

}  // namespace tarsel::transport::sudoku::obfs::sudoku

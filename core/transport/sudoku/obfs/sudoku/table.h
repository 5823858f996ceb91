#pragma once
// Table: one direction's Sudoku table. Every byte value stands for one of the 288 4x4 Sudoku
// grids (which one, the key decides through a seeded shuffle), and travels as four hints that
// have that grid as their only solution; the encode table lists those hint sets per byte, the
// decode map takes a hint set, in any order, back to its byte. The two directions may use
// different byte layouts; a pair is built together and linked both ways.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors/result.h"
#include "transport/sudoku/obfs/sudoku/hint_index.h"
#include "transport/sudoku/obfs/sudoku/layout.h"

namespace tarsel::transport::sudoku::obfs::sudoku {

using Grid = std::array<uint8_t, 16>;
using HintSet = std::array<uint8_t, 4>;

// The 288 grids in ascending lexicographic order of their digits.
const std::vector<Grid>& GenerateAllGrids();

// The shuffle seed of a key text: the first 8 bytes of its SHA-256, big-endian, signed.
int64_t ShuffleSeed(std::string_view key);

// The four hints sorted and packed, smallest byte on top: the order they arrived in is lost.
// Inline: the readers call it once per byte.
inline uint32_t DecodeKey(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  // A sorting network of five compare-exchanges, without branches: the hints arrive in random
  // order, so a branch per exchange would be mispredicted about every other time.
  auto exchange = [](unsigned& x, unsigned& y) {
    unsigned lo = std::min(x, y), hi = std::max(x, y);
    x = lo;
    y = hi;
  };
  unsigned w = a, x = b, y = c, z = d;
  exchange(w, x);
  exchange(y, z);
  exchange(w, y);
  exchange(x, z);
  exchange(x, y);
  return w << 24 | x << 16 | y << 8 | z;
}

// Decode keys to byte values, open addressing over a power-of-two slot array. Key 0 marks a
// free slot; it is no hint set (four equal bytes name one cell four times).
class DecodeMap {
 public:
  void Insert(uint32_t key, uint8_t value);
  // -1 when the key is no hint set of this table.
  int Find(uint32_t key) const {
    if (key == 0) return -1;
    size_t mask = keys_.size() - 1;
    for (size_t i = Slot(key) & mask;; i = (i + 1) & mask) {
      if (keys_[i] == key) return values_[i];
      if (keys_[i] == 0) return -1;
    }
  }
  size_t size() const { return count_; }

 private:
  // Fibonacci hashing: the top 16 bits of the product are the best mixed.
  static size_t Slot(uint32_t key) { return (uint64_t{key} * 0x9E3779B97F4A7C15ULL) >> 48; }

  std::vector<uint32_t> keys_ = std::vector<uint32_t>(1 << 16);
  std::vector<uint8_t> values_ = std::vector<uint8_t>(1 << 16);
  size_t count_ = 0;
};

class Table {
 public:
  std::array<std::vector<HintSet>, 256> encode_table;
  DecodeMap decode_map;
  // The same answers as decode_map, built for the readers' per-byte lookups.
  HintIndex hint_index;
  std::vector<uint8_t> padding_pool;
  bool is_ascii = false;
  ByteLayout layout;

  uint32_t Hint() const { return hint_; }
  // The other direction's table; this one when both directions share a layout.
  std::shared_ptr<const Table> OppositeDirection() const;

 private:
  friend Result<std::shared_ptr<const Table>> NewTableWithCustom(std::string_view, std::string_view,
                                                                 std::string_view);
  uint32_t hint_ = 0;
  const Table* opposite_ = nullptr;
  // The allocation both tables of a pair live in.
  std::weak_ptr<const void> pair_;
};

using TablePtr = std::shared_ptr<const Table>;

// Uplink and downlink modes ("ascii" or "entropy") of a table-type word, or "invalid ascii
// mode: <text>".
Result<std::pair<std::string, std::string>> ParseASCIIMode(std::string_view mode);
// "prefer_ascii", "prefer_entropy", "up_ascii_down_entropy" or "up_entropy_down_ascii".
Result<std::string> NormalizeASCIIMode(std::string_view mode);

// The uplink table of the pair for a key seed, a table type and one custom pattern (used only by
// entropy directions); its OppositeDirection is the downlink table.
Result<TablePtr> NewTableWithCustom(std::string_view key, std::string_view table_type,
                                    std::string_view custom_pattern);

}  // namespace tarsel::transport::sudoku::obfs::sudoku

/*
 * Derives the tables of a connection from a key text, a mode word and a custom pattern. The list
 * of grids and the cell sets that identify each grid do not depend on the key, so they are built
 * once on first use; the key only shuffles which grid stands for which byte. NewTableWithCustom
 * parses the modes, builds one table for each distinct layout and places them in one shared
 * allocation, so a handle to either keeps both alive. Peers can read each other only if the
 * enumeration order, the shuffle and the layouts agree.
 */
#include "transport/sudoku/obfs/sudoku/table.h"

#include <openssl/evp.h>

#include <algorithm>
#include <optional>

#include "component/tls/handshake/key_schedule.h"
#include "transport/sudoku/obfs/sudoku/legacy_rand.h"
#include "transport/sudoku/obfs/sudoku/words.h"

namespace tarsel::transport::sudoku::obfs::sudoku {

namespace {

namespace handshake = component::tls::handshake;

// Both peers must use this label.
constexpr std::string_view kHintLabel = "sudoku-table-hint";
static_assert(kHintLabel.size() == 17);

using PositionSet = std::array<uint8_t, 4>;

// Backtracks cell by cell with the digits ascending, which is what yields the grids in sorted
// order. The row, column and box checks also read cells not filled yet, so those must hold 0; that
// is why the digit is cleared again after the recursion.
void FillGrids(Grid& g, int cell, std::vector<Grid>& out) {
  if (cell == 16) {
    out.push_back(g);
    return;
  }
  int row = cell / 4, col = cell % 4;
  int box_row = row / 2 * 2, box_col = col / 2 * 2;
  for (uint8_t d = 1; d <= 4; ++d) {
    bool allowed = true;
    for (int i = 0; i < 4 && allowed; ++i) {
      if (g[row * 4 + i] == d || g[i * 4 + col] == d) allowed = false;
      // For cell 6 (row 1, column 2) the box starts at row 0, column 2, and i runs over cells 2,
      // 3, 6 and 7.
      if (g[(box_row + i / 2) * 4 + box_col + i % 2] == d) allowed = false;
    }
    if (!allowed) continue;
    g[cell] = d;
    FillGrids(g, cell + 1, out);
    g[cell] = 0;
  }
}

// The 1820 ways to choose four of 16 cells, each set ascending, so an index fits in 16 bits.
const std::vector<PositionSet>& AllPositionSets() {
  static const std::vector<PositionSet> sets = [] {
    std::vector<PositionSet> out;
    for (uint8_t a = 0; a < 16; ++a)
      for (uint8_t b = a + 1; b < 16; ++b)
        for (uint8_t c = b + 1; c < 16; ++c)
          for (uint8_t d = c + 1; d < 16; ++d)
            out.push_back({a, b, c, d});
    return out;
  }();
  return sets;
}

// Two bits per digit: digits 1, 2, 3, 4 give 0, 1, 2, 3 and so code 27. Only filled grids may come
// here, since a digit 0 would make the index negative.
int DigitsCode(const Grid& g, const PositionSet& s) {
  return (g[s[0]] - 1) << 6 | (g[s[1]] - 1) << 4 | (g[s[2]] - 1) << 2 | (g[s[3]] - 1);
}

// For every grid, the position sets (indices into AllPositionSets, ascending) whose four
// digits no other grid shares: the puzzles with a unique solution. It does not depend on the
// key, so it is worked out once, with one digit-combination count per position set instead of
// a scan of all grids per byte value and set.
const std::vector<std::vector<uint16_t>>& UniquePositionSets() {
  static const std::vector<std::vector<uint16_t>> unique = [] {
    const auto& grids = GenerateAllGrids();
    const auto& sets = AllPositionSets();
    std::vector<std::vector<uint16_t>> out(grids.size());
    std::array<uint16_t, 256> count{};
    for (size_t s = 0; s < sets.size(); ++s) {
      count.fill(0);
      for (const Grid& g : grids)
        ++count[DigitsCode(g, sets[s])];
      for (size_t g = 0; g < grids.size(); ++g) {
        if (count[DigitsCode(grids[g], sets[s])] == 1) out[g].push_back(static_cast<uint16_t>(s));
      }
    }
    return out;
  }();
  return unique;
}

uint32_t Fingerprint(std::string_view key, std::string_view table_type, std::string_view up,
                     std::string_view down) {
  std::string joined(kHintLabel);
  for (std::string_view part : {key, table_type, up, down}) {
    // The zero byte keeps the parts apart: without it "ab" then "c" would hash like "a" then "bc".
    joined.push_back('\0');
    joined.append(part);
  }
  auto digest = handshake::Hash(EVP_sha256(),
                                {reinterpret_cast<const uint8_t*>(joined.data()), joined.size()});
  return uint32_t{digest[0]} << 24 | uint32_t{digest[1]} << 16 | uint32_t{digest[2]} << 8 |
         digest[3];
}

Result<Table> NewSingleDirectionTable(std::string_view key, std::string_view mode,
                                      std::string_view pattern) {
  auto layout = ResolveLayout(mode, pattern);
  if (!layout) return layout.error();
  Table t;
  t.layout = std::move(*layout);
  t.is_ascii = t.layout.name == "ascii";
  t.padding_pool = t.layout.padding_pool;

  const auto& grids = GenerateAllGrids();
  LegacyRand rng(ShuffleSeed(key));
  std::vector<uint16_t> order(grids.size());
  for (size_t i = 0; i < order.size(); ++i)
    order[i] = static_cast<uint16_t>(i);
  rng.Shuffle(order);

  const auto& sets = AllPositionSets();
  const auto& unique = UniquePositionSets();
  // The inverse of the shuffle. There are 288 grids for 256 byte values, so 32 grids keep -1 and
  // stand for no byte.
  std::vector<int16_t> byte_of_grid(grids.size(), -1);
  for (int b = 0; b < 256; ++b) {
    byte_of_grid[order[b]] = static_cast<int16_t>(b);
    const Grid& g = grids[order[b]];
    for (uint16_t s : unique[order[b]]) {
      HintSet h;
      for (int k = 0; k < 4; ++k)
        h[k] = t.layout.HintByte(g[sets[s][k]], sets[s][k]);
      t.encode_table[b].push_back(h);
      // The encode table keeps the hints in cell order, while the decode key is sorted, so one
      // entry serves all arrival orders.
      t.decode_map.Insert(DecodeKey(h[0], h[1], h[2], h[3]), static_cast<uint8_t>(b));
    }
  }
  // Has to follow the loop, which fills in byte_of_grid.
  t.hint_index.Build(t.layout, byte_of_grid);
  return t;
}

}  // namespace

const std::vector<Grid>& GenerateAllGrids() {
  static const std::vector<Grid> grids = [] {
    std::vector<Grid> out;
    Grid g{};
    FillGrids(g, 0, out);
    return out;
  }();
  return grids;
}

int64_t ShuffleSeed(std::string_view key) {
  auto digest =
      handshake::Hash(EVP_sha256(), {reinterpret_cast<const uint8_t*>(key.data()), key.size()});
  uint64_t seed = 0;
  for (int i = 0; i < 8; ++i)
    seed = seed << 8 | digest[i];
  // A digest whose first byte is 0x80 or more gives a negative seed.
  return static_cast<int64_t>(seed);
}

// Linear probing that wraps at the end of the array. The key must not be 0, which would match a
// free slot. A grid has at most 128 hint sets, so a table inserts at most 32768 keys into 65536
// slots and the search finds a free one. A repeated key replaces the value and leaves the count
// alone.
void DecodeMap::Insert(uint32_t key, uint8_t value) {
  size_t mask = keys_.size() - 1;
  for (size_t i = Slot(key) & mask;; i = (i + 1) & mask) {
    if (keys_[i] == key) {
      values_[i] = value;
      return;
    }
    if (keys_[i] == 0) {
      keys_[i] = key;
      values_[i] = value;
      ++count_;
      return;
    }
  }
}

// The table lives inside the allocation that pair_ refers to, so a strong pointer there would keep
// it alive for ever. The handle returned shares ownership of the whole pair; a table that belongs
// to no pair gives null.
std::shared_ptr<const Table> Table::OppositeDirection() const {
  auto owner = pair_.lock();
  if (!owner) return nullptr;
  return {owner, opposite_ ? opposite_ : this};
}

Result<std::pair<std::string, std::string>> ParseASCIIMode(std::string_view mode) {
  std::string word = TrimLower(mode);
  auto half = [](std::string_view h) -> std::string {
    std::string w = TrimLower(h);
    if (w == "ascii" || w == "prefer_ascii") return "ascii";
    if (w == "entropy" || w == "prefer_entropy" || w.empty()) return "entropy";
    // Empty means an unknown word here, because an empty half has already been read as entropy.
    return "";
  };
  if (word == "ascii" || word == "prefer_ascii")
    return std::pair<std::string, std::string>{"ascii", "ascii"};
  if (word == "entropy" || word == "prefer_entropy" || word.empty()) {
    return std::pair<std::string, std::string>{"entropy", "entropy"};
  }
  if (word.starts_with("up_")) {
    std::string_view rest = std::string_view(word).substr(3);
    size_t at = rest.find("_down_");
    if (at != std::string_view::npos) {
      std::string up = half(rest.substr(0, at));
      // Skips the six characters of "_down_". For "up_ascii_down_" the rest is "ascii_down_", at
      // is 5, and the empty second half becomes entropy.
      std::string down = half(rest.substr(at + 6));
      if (!up.empty() && !down.empty()) return std::pair{up, down};
    }
  }
  return Errorf("invalid ascii mode: %s", mode);
}

Result<std::string> NormalizeASCIIMode(std::string_view mode) {
  auto modes = ParseASCIIMode(mode);
  if (!modes) return modes.error();
  auto [up, down] = *modes;
  if (up == down) return "prefer_" + up;
  return "up_" + up + "_down_" + down;
}

Result<TablePtr> NewTableWithCustom(std::string_view key, std::string_view table_type,
                                    std::string_view custom_pattern) {
  auto modes = ParseASCIIMode(table_type);
  if (!modes) return modes.error();
  auto [up_mode, down_mode] = *modes;
  // An ASCII direction drops the pattern before the fingerprint is taken, so a pattern it does not
  // use cannot change the hint.
  std::string up_pattern = up_mode == "entropy" ? std::string(custom_pattern) : "";
  std::string down_pattern = down_mode == "entropy" ? std::string(custom_pattern) : "";
  // Cannot fail: the same text was parsed just above.
  std::string normalised = *NormalizeASCIIMode(table_type);
  uint32_t hint = Fingerprint(key, normalised, TrimLower(up_pattern), TrimLower(down_pattern));

  struct Pair {
    Table up;
    std::optional<Table> down;
  };
  auto up = NewSingleDirectionTable(key, "prefer_" + up_mode, up_pattern);
  if (!up) return up.error();
  auto pair = std::make_shared<Pair>();
  pair->up = std::move(*up);
  pair->up.hint_ = hint;
  pair->up.pair_ = pair;
  // Equal modes also mean equal patterns, so one table serves both directions and opposite_ stays
  // null.
  if (up_mode != down_mode) {
    auto down = NewSingleDirectionTable(key, "prefer_" + down_mode, down_pattern);
    if (!down) return down.error();
    pair->down = std::move(*down);
    pair->down->hint_ = hint;
    pair->down->pair_ = pair;
    // Linked only after both tables have been moved to their final place, since these are plain
    // addresses inside the pair.
    pair->up.opposite_ = &*pair->down;
    pair->down->opposite_ = &pair->up;
  }
  return TablePtr(pair, &pair->up);
}

}  // namespace tarsel::transport::sudoku::obfs::sudoku

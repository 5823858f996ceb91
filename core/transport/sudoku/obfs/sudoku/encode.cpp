#include "transport/sudoku/obfs/sudoku/encode.h"

#include <algorithm>
#include <array>

namespace tarsel::transport::sudoku::obfs::sudoku {

namespace {

// The 24 orders of four hints, lexicographic.
constexpr std::array<std::array<uint8_t, 4>, 24> kHintOrders = [] {
  std::array<std::array<uint8_t, 4>, 24> out{};
  std::array<uint8_t, 4> p{0, 1, 2, 3};
  for (auto& o : out) {
    o = p;
    std::next_permutation(p.begin(), p.end());
  }
  return out;
}();

}  // namespace

uint64_t PickPaddingThreshold(SudokuRand& rng, int min_percent, int max_percent) {
  int m = std::max(min_percent, 0);
  int big_m = std::max(max_percent, m);
  uint64_t lo = uint64_t(std::min(m, 100)) * (uint64_t{1} << 31) / 50;
  uint64_t hi = uint64_t(std::min(big_m, 100)) * (uint64_t{1} << 31) / 50;
  if (hi <= lo) return lo;
  return lo + (((hi - lo) * uint64_t{rng.Uint32()}) >> 32);
}

void EncodeSudokuPayload(std::vector<uint8_t>& out, const Table& table, SudokuRand& shared_rng,
                         uint64_t threshold, std::span<const uint8_t> in) {
  // A local copy of the generator: its state through a reference would be reloaded after every
  // byte store, since a byte store may alias anything.
  SudokuRand rng = shared_rng;
  // Sized for the worst case (nine bytes per byte and a trailing one), cut to what was written.
  out.resize(in.size() * 9 + 1);
  uint8_t* w = out.data();
  const auto& pool = table.padding_pool;
  const int pool_size = static_cast<int>(pool.size());
  if (threshold == 0) {
    for (uint8_t b : in) {
      const auto& sets = table.encode_table[b];
      const HintSet& h = sets[rng.Intn(static_cast<int>(sets.size()))];
      const auto& order = kHintOrders[rng.Intn(24)];
      w[0] = h[order[0]];
      w[1] = h[order[1]];
      w[2] = h[order[2]];
      w[3] = h[order[3]];
      w += 4;
    }
  } else {
    const uint8_t* pad = pool.data();
    const auto pads = static_cast<uint32_t>(pool_size);
    for (uint8_t b : in) {
      // Three steps per byte: five padding draws (one before the byte, one before each hint),
      // and 16 bits each for the hint set and its order.
      const uint64_t d0 = rng.Uint64(), d1 = rng.Uint64(), d2 = rng.Uint64();
      const auto& sets = table.encode_table[b];
      const HintSet& h = sets[(((d2 >> 16) & 0xFFFF) * sets.size()) >> 16];
      const auto& order = kHintOrders[((d2 & 0xFFFF) * 24) >> 16];
      w = MaybePad(w, static_cast<uint32_t>(d0 >> 32), threshold, pad, pads);
      w = MaybePad(w, static_cast<uint32_t>(d0), threshold, pad, pads);
      *w++ = h[order[0]];
      w = MaybePad(w, static_cast<uint32_t>(d1 >> 32), threshold, pad, pads);
      *w++ = h[order[1]];
      w = MaybePad(w, static_cast<uint32_t>(d1), threshold, pad, pads);
      *w++ = h[order[2]];
      w = MaybePad(w, static_cast<uint32_t>(d2 >> 32), threshold, pad, pads);
      *w++ = h[order[3]];
    }
    if (PaddingTest(rng, threshold)) *w++ = pool[rng.Intn(pool_size)];
  }
  out.resize(static_cast<size_t>(w - out.data()));
  shared_rng = rng;
}

}  // namespace tarsel::transport::sudoku::obfs::sudoku

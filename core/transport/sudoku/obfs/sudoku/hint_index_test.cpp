#include "transport/sudoku/obfs/sudoku/hint_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "transport/sudoku/obfs/sudoku/sudoku_rand.h"
#include "transport/sudoku/obfs/sudoku/table.h"

namespace tarsel::transport::sudoku::obfs::sudoku {
namespace {

int ByMap(const Table& t, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return t.decode_map.Find(DecodeKey(a, b, c, d));
}

// The index must give the decode map's answer for every input, the rejections included: a
// reader that accepted four hints the map refuses would read bytes a peer never sent.
TEST(HintIndexTest, AgreesWithTheDecodeMap) {
  struct Case {
    const char* type;
    const char* pattern;
  };
  const Case cases[] = {
      {"prefer_ascii", ""},
      {"prefer_entropy", ""},
      {"prefer_entropy", "xpxvvpvv"},
      {"prefer_entropy", "vvxpvxvp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.pattern);
    auto pair = NewTableWithCustom("sudoku-test-key", c.type, c.pattern);
    ASSERT_TRUE(pair) << pair.error().text();
    const Table& t = **pair;
    for (int b = 0; b < 256; ++b) {
      for (const HintSet& h : t.encode_table[b]) {
        std::array<uint8_t, 4> order{0, 1, 2, 3};
        do {
          ASSERT_EQ(t.hint_index.Find(h[order[0]], h[order[1]], h[order[2]], h[order[3]]), b);
        } while (std::next_permutation(order.begin(), order.end()));
        // One cell named twice: three hints can pin the grid already, yet it is no puzzle.
        for (int k = 0; k < 4; ++k) {
          HintSet twice = h;
          twice[(k + 1) % 4] = h[k];
          ASSERT_EQ(t.hint_index.Find(twice[0], twice[1], twice[2], twice[3]), -1);
        }
      }
    }
    // Random quadruples of hint bytes (the ones a layout reads but never writes among them),
    // then of any bytes.
    std::vector<uint8_t> hints;
    for (int b = 0; b < 256; ++b) {
      if (t.layout.IsHint(static_cast<uint8_t>(b))) hints.push_back(static_cast<uint8_t>(b));
    }
    SudokuRand rng(7);
    int found = 0;
    for (int i = 0; i < 50000; ++i) {
      auto pick = [&] {
        return i % 2 == 0 ? hints[rng.Intn(static_cast<int>(hints.size()))]
                          : static_cast<uint8_t>(rng.Intn(256));
      };
      uint8_t q[4] = {pick(), pick(), pick(), pick()};
      int want = ByMap(t, q[0], q[1], q[2], q[3]);
      ASSERT_EQ(t.hint_index.Find(q[0], q[1], q[2], q[3]), want)
          << int(q[0]) << " " << int(q[1]) << " " << int(q[2]) << " " << int(q[3]);
      found += want >= 0;
    }
    EXPECT_GT(found, 0);  // the draws reached accepted sets, not only rejections
  }
}

// ASCII reads 0x7F as the value the line feed carries but never writes it: a hint set with
// 0x7F in place of its line feed is refused, as by the map.
TEST(HintIndexTest, ReadOnlyAliasIsNoHint) {
  auto t = NewTableWithCustom("sudoku-test-key", "prefer_ascii", "");
  ASSERT_TRUE(t);
  const Table& table = **t;
  ASSERT_EQ(table.layout.HintByte(4, 15), 0x0A);
  int checked = 0;
  for (int b = 0; b < 256; ++b) {
    for (const HintSet& h : table.encode_table[b]) {
      auto at = std::find(h.begin(), h.end(), uint8_t{0x0A});
      if (at == h.end()) continue;
      HintSet alias = h;
      alias[at - h.begin()] = 0x7F;
      EXPECT_EQ(table.hint_index.Find(h[0], h[1], h[2], h[3]), b);
      EXPECT_EQ(table.hint_index.Find(alias[0], alias[1], alias[2], alias[3]), -1);
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace tarsel::transport::sudoku::obfs::sudoku

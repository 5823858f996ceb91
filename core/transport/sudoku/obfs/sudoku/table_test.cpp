/*
 * Tests the table derivation from the bottom up: the seeded generator and shuffle, the grid
 * enumeration, the byte layouts, the mode words, the finished table pairs and last the SudokuRand
 * draws. The generator is held against a text file of reference output, compared as one whole
 * string, so EngineReference must match its format to the last space. That file is found by a
 * relative path, which makes the working directory of the test run matter. Much of the rest pins
 * exact values, so that a change which would alter the derived tables shows up as a failure.
 */
#include "transport/sudoku/obfs/sudoku/table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "transport/sudoku/obfs/sudoku/legacy_rand.h"
#include "transport/sudoku/obfs/sudoku/sudoku_rand.h"

namespace tarsel::transport::sudoku::obfs::sudoku {
namespace {

// Written by tests/support/sudoku_go_rand/print_reference.go with Go 1.19's math/rand.
constexpr const char* kReferenceDir = "../../../../../tests/support/sudoku_go_rand";

// A file that cannot be opened gives an empty string, not an error; the caller has to check for
// that.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The reference lines worked out by the engine's generator.
std::string EngineReference() {
  std::ostringstream out;
  // Go's source reduces a seed modulo 2147483647 and puts 89482311 in place of a zero result, so
  // 0, both signs of 2147483647 and 89482311 must all print the same draws. The two 64-bit
  // extremes check that the reduction does not overflow.
  for (int64_t seed : {int64_t{1}, int64_t{0}, int64_t{2147483647}, int64_t{-1},
                       int64_t{-2147483647}, int64_t{89482311}, INT64_MAX, INT64_MIN}) {
    LegacyRand r(seed);
    out << "seed " << seed << " int63 " << r.Int63() << " uint64";
    // These draws go on from the state the Int63 draw left, so the order of the calls is part of
    // the expected text.
    for (int i = 0; i < 3; ++i)
      out << " " << r.Uint64();
    out << "\n";
  }
  for (std::string key : {"sudoku-test-key", "", "another key"}) {
    // Takes the seed through ShuffleSeed and shuffles 288 items, as the table does with its grids,
    // so the whole way from key text to grid order is compared.
    int64_t digest = ShuffleSeed(key);
    std::vector<int> items(288);
    for (int i = 0; i < 288; ++i)
      items[i] = i;
    LegacyRand r(digest);
    r.Shuffle(items);
    out << "key \"" << key << "\" seed " << digest << " shuffle";
    for (int v : items)
      out << " " << v;
    out << "\n";
  }
  // The shortest shuffles, where a wrong loop bound would show at once. Each length starts a new
  // generator, so a line does not depend on the ones before it.
  for (int n = 2; n <= 6; ++n) {
    std::vector<int> items(n);
    for (int i = 0; i < n; ++i)
      items[i] = i;
    LegacyRand r(7);
    r.Shuffle(items);
    out << "seed 7 shuffle";
    for (int v : items)
      out << " " << v;
    out << "\n";
  }
  return out.str();
}

TEST(LegacyRandTest, DrawsAsGoMathRandDoes) {
  std::string golden = ReadFile(std::string(kReferenceDir) + "/legacy_rand_reference.txt");
  // Stops here with a clear message when the file was not found, before the long comparison.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(EngineReference(), golden);
  // The figures the table derivation was checked with.
  EXPECT_NE(golden.find("seed 1 int63 5577006791947779410 "), std::string::npos);
  // In a table for this key, the order means that byte 0 gets grid 64 and byte 1 gets grid 154.
  EXPECT_NE(golden.find("key \"sudoku-test-key\" seed 6032221332927828125 shuffle 64 154 226 271 "),
            std::string::npos);
}

// The golden file stays the Go library's output: where go is installed, run the program again.
TEST(LegacyRandTest, GoldenFileIsWhatGoPrints) {
  if (std::system("command -v go >/dev/null 2>&1") != 0) GTEST_SKIP() << "go is not installed";
  // The temporary home and build cache keep the user's Go settings out of the run, and the proxy
  // and toolchain settings keep it from downloading anything. Error output is joined to the
  // result, so a failed build shows up in the comparison below.
  std::string cmd = std::string("cd ") + kReferenceDir +
                    " && HOME=$(mktemp -d) GOCACHE=$(mktemp -d) GO111MODULE=off GOPROXY=off "
                    "GOTOOLCHAIN=local go run print_reference.go 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
    out.append(buf, n);
  pclose(p);
  EXPECT_EQ(out, ReadFile(std::string(kReferenceDir) + "/legacy_rand_reference.txt"));
}

TEST(GridTest, EnumerationOrderAndUniquePuzzles) {
  const auto& grids = GenerateAllGrids();
  ASSERT_EQ(grids.size(), 288u);
  EXPECT_EQ(grids[0], (Grid{1, 2, 3, 4, 3, 4, 1, 2, 2, 1, 4, 3, 4, 3, 2, 1}));
  EXPECT_EQ(grids[1], (Grid{1, 2, 3, 4, 3, 4, 1, 2, 2, 3, 4, 1, 4, 1, 2, 3}));
  EXPECT_EQ(grids[287], (Grid{4, 3, 2, 1, 2, 1, 4, 3, 3, 4, 1, 2, 1, 2, 3, 4}));
  // Together with the size and the pinned entries this fixes the order, on which the meaning of
  // every shuffled index rests.
  EXPECT_TRUE(std::is_sorted(grids.begin(), grids.end()));

  // Every grid has 12 or 128 four-cell puzzles of unique solution, 96 grids the former.
  // Counted here another way than the table does: a set of cells is no unique puzzle of g
  // when some other grid agrees with g on all of them.
  std::vector<unsigned> four_cell_sets;
  // Each 16-bit mask is a set of cells; those with four bits set are the 1820 candidates.
  for (unsigned set = 0; set < 1u << 16; ++set) {
    if (std::popcount(set) == 4) four_cell_sets.push_back(set);
  }
  int with12 = 0, with128 = 0;
  for (const Grid& g : grids) {
    std::vector<uint16_t> agree;
    for (const Grid& o : grids) {
      // Compared by address. A grid agrees with itself on all 16 cells, which would leave no set
      // unique.
      if (&o == &g) continue;
      uint16_t mask = 0;
      for (int c = 0; c < 16; ++c)
        mask |= uint16_t((o[c] == g[c]) << c);
      // Many grids agree with g on the same cells; keeping each mask once shortens the search
      // below.
      if (std::find(agree.begin(), agree.end(), mask) == agree.end()) agree.push_back(mask);
    }
    int unique = 0;
    for (unsigned set : four_cell_sets) {
      // (m & set) == set says that another grid shows the same digits on all four cells, so the
      // set does not single out g.
      unique +=
          std::none_of(agree.begin(), agree.end(), [&](uint16_t m) { return (m & set) == set; });
    }
    with12 += unique == 12;
    with128 += unique == 128;
  }
  // The two counts add up to 288, so no grid has any other number of puzzles.
  EXPECT_EQ(with12, 96);
  EXPECT_EQ(with128, 192);
}

// Checks three layouts against the same rules: hint bytes and their decoded groups are inverse to
// each other over all 64 values, and no padding byte passes for a hint. A reader could not tell
// padding from data if the two overlapped.
TEST(LayoutTest, HintBytesPoolsAndMarkers) {
  auto custom = NewCustomLayout("xpxvvpvv");
  ASSERT_TRUE(custom) << custom.error().text();
  struct Case {
    ByteLayout layout;
    std::string name;
    uint8_t digit3_pos5;
    size_t pool;
    uint8_t marker;
  };
  for (const Case& c : {Case{NewASCIILayout(), "ascii", 0x65, 32, 0x3F},
                        Case{NewEntropyLayout(), "entropy", 0x45, 16, 0x80},
                        Case{*custom, "custom(xpxvvpvv)", 0xE9, 44, 0}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.layout.name, c.name);
    EXPECT_EQ(c.layout.HintByte(3, 5), c.digit3_pos5);
    EXPECT_EQ(c.layout.padding_pool.size(), c.pool);
    // A marker of 0 in the case list means "not compared here"; the custom layout's marker is
    // checked against its pool further down.
    if (c.marker) {
      EXPECT_EQ(c.layout.pad_marker, c.marker);
    }
    for (int v = 0; v < 64; ++v) {
      uint8_t b = c.layout.encode_group[v];
      EXPECT_TRUE(c.layout.IsHint(b));
      EXPECT_EQ(c.layout.decode_group[b], v);
    }
    for (uint8_t b : c.layout.padding_pool)
      EXPECT_FALSE(c.layout.IsHint(b)) << int(b);
    EXPECT_EQ(c.layout.hint_table, c.layout.group_valid);
  }
  // A line feed, so even the ASCII layout has a hint byte outside the printable range.
  EXPECT_EQ(NewASCIILayout().HintByte(4, 15), 0x0A);
  // x on bits 7 and 5: every pool byte has one x bit and at least four data bits.
  for (uint8_t b : custom->padding_pool) {
    EXPECT_EQ(std::popcount(unsigned(b & 0xA0)), 1);
    // 0x5F covers the six bits that are not x, the p and v positions together.
    EXPECT_GE(std::popcount(unsigned(b & 0x5F)), 4);
  }
  EXPECT_EQ(custom->padding_pool.front(), custom->pad_marker);
  // Compares the order as well as the contents: the pool alternates between 0x80 and 0x10, each
  // plus 0 to 7.
  EXPECT_EQ(NewEntropyLayout().padding_pool,
            (std::vector<uint8_t>{0x80, 0x10, 0x81, 0x11, 0x82, 0x12, 0x83, 0x13, 0x84, 0x14, 0x85,
                                  0x15, 0x86, 0x16, 0x87, 0x17}));
}

// Spaces are dropped and case is ignored, but a tab is an error. The last case has eight symbols
// and only three v, yet the bad character is what gets reported, so that check comes before the
// count of each letter.
TEST(LayoutTest, CustomPatternRules) {
  struct Case {
    std::string pattern;
    std::string error;  // empty: accepted, named custom(xpxvvpvv)
  } cases[] = {
      {"xpxvvpvv", ""},
      {" x p x v v p v v ", ""},
      {"XPXVVPVV", ""},
      {"xpx\tvpvv", "invalid char '\t' in custom table"},
      {"xxxpvvvv", "custom table must contain exactly 2 x, 2 p, 4 v"},
      {"xpxvvpv", "custom table must have 8 symbols, got 7"},
      {"xpxvvpvq", "invalid char 'q' in custom table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto l = NewCustomLayout(c.pattern);
    if (c.error.empty()) {
      ASSERT_TRUE(l) << l.error().text();
      EXPECT_EQ(l->name, "custom(xpxvvpvv)");
    } else {
      ASSERT_FALSE(l);
      EXPECT_EQ(l.error().text(), c.error);
    }
  }
}

// An empty half counts as entropy, so "up__down_" is valid and collapses to "prefer_entropy",
// while "up_ascii" fails for want of a "_down_" part. Each half also accepts the "prefer_"
// spelling, which the normalised form drops.
TEST(TableTypeTest, ParseAndNormalise) {
  struct Case {
    std::string in;
    std::string normalised;  // empty: fails with "invalid ascii mode: <in>"
  } cases[] = {
      {"ascii", "prefer_ascii"},
      {"prefer_ascii", "prefer_ascii"},
      {"", "prefer_entropy"},
      {"entropy", "prefer_entropy"},
      {"  Up_Entropy_Down_ASCII ", "up_entropy_down_ascii"},
      {"up_prefer_ascii_down_", "up_ascii_down_entropy"},
      {"up__down_", "prefer_entropy"},
      {"up_ascii", ""},
      {"up_ascii_down_text", ""},
      {"text", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto n = NormalizeASCIIMode(c.in);
    if (c.normalised.empty()) {
      ASSERT_FALSE(n);
      EXPECT_EQ(n.error().text(), "invalid ascii mode: " + c.in);
    } else {
      ASSERT_TRUE(n);
      EXPECT_EQ(*n, c.normalised);
    }
  }
  auto modes = ParseASCIIMode("  Up_Entropy_Down_ASCII ");
  ASSERT_TRUE(modes);
  EXPECT_EQ(modes->first, "entropy");
  EXPECT_EQ(modes->second, "ascii");
}

TEST(TableTest, GoldenFingerprintsAndSetCounts) {
  struct Case {
    std::string type, pattern;
    uint32_t hint;
    // The same in all cases because it depends on the key's shuffle alone, not on the layout. Of
    // the 96 grids with 12 puzzles, 85 were given a byte and the other 11 are among the 32 unused
    // grids.
    int bytes_with_12_sets;
  } cases[] = {
      {"prefer_entropy", "", 0xEDAE9975, 85},
      // An ASCII table ignores the pattern, also in its fingerprint.
      {"prefer_ascii", "xpxvvpvv", 0x9C738E9F, 85},
      {"prefer_ascii", "", 0x9C738E9F, 85},
      {"up_ascii_down_entropy", "xpxvvpvv", 0x609DCF39, 85},
      {"prefer_entropy", "xpxvvpvv", 0x782435EE, 85},
      // Case is ignored; inner spaces change the fingerprint but not the layout.
      {"prefer_entropy", "XPXVVPVV", 0x782435EE, 85},
      {"prefer_entropy", "xpxv vpvv", 0x2ACC133E, 85},
  };
  for (const auto& c : cases) {
    auto t = NewTableWithCustom("sudoku-test-key", c.type, c.pattern);
    ASSERT_TRUE(t) << t.error().text();
    int twelve = 0;
    size_t total = 0;
    for (const auto& sets : (*t)->encode_table) {
      ASSERT_TRUE(sets.size() == 12 || sets.size() == 128);
      twelve += sets.size() == 12;
      total += sets.size();
    }
    // 85 bytes with 12 sets and 171 with 128 make 22908. Equal sizes prove that no two hint sets
    // share a decode key, since a repeated key would not be counted.
    EXPECT_EQ((*t)->decode_map.size(), total);
    EXPECT_EQ((*t)->Hint(), c.hint) << c.type << " " << c.pattern;
    EXPECT_EQ(twelve, c.bytes_with_12_sets);
  }
}

TEST(TableTest, PairsShareTheShuffleAndDecodeAnyOrder) {
  auto same = NewTableWithCustom("sudoku-test-key", "prefer_entropy", "");
  ASSERT_TRUE(same);
  // With one layout for both directions the table is its own opposite, down to the address.
  EXPECT_EQ((*same)->OppositeDirection().get(), same->get());

  auto split = NewTableWithCustom("sudoku-test-key", "up_ascii_down_entropy", "xpxvvpvv");
  ASSERT_TRUE(split);
  TablePtr down = (*split)->OppositeDirection();
  ASSERT_NE(down.get(), split->get());
  EXPECT_EQ(down->OppositeDirection().get(), split->get());
  EXPECT_TRUE((*split)->is_ascii);
  EXPECT_EQ(down->layout.name, "custom(xpxvvpvv)");
  EXPECT_EQ(down->Hint(), (*split)->Hint());
  // The down table outlives the handle it came from: the pair is one allocation.
  split = Result<TablePtr>(Error::New("dropped"));
  // Works only because down shares ownership of the pair; otherwise the weak reference would have
  // expired with the dropped handle.
  EXPECT_EQ(down->OppositeDirection()->layout.name, "ascii");

  auto again = NewTableWithCustom("sudoku-test-key", "prefer_entropy", "");
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->encode_table, (*same)->encode_table);
  // Pinned: a change in the shuffle, the enumeration or the set order shows here.
  EXPECT_EQ((*same)->encode_table[0][0], (HintSet{0x00, 0x42, 0x2D, 0x6F}));

  const Table& t = **same;
  for (int b : {0, 1, 127, 255}) {
    for (const HintSet& h : t.encode_table[b]) {
      std::array<uint8_t, 4> order{0, 1, 2, 3};
      // next_permutation ends at the last order in sequence, so starting from the sorted one
      // visits all 24.
      do {
        ASSERT_EQ(t.decode_map.Find(DecodeKey(h[order[0]], h[order[1]], h[order[2]], h[order[3]])),
                  b);
      } while (std::next_permutation(order.begin(), order.end()));
    }
  }
  // Four hints naming one cell twice are no puzzle.
  uint8_t cell0 = t.layout.HintByte(1, 0);
  EXPECT_EQ(
      t.decode_map.Find(DecodeKey(cell0, cell0, t.layout.HintByte(2, 1), t.layout.HintByte(3, 2))),
      -1);
}

TEST(SudokuRandTest, HeldHalfAndBoundedDraws) {
  SudokuRand a(42), b(42);
  uint64_t whole = b.Uint64();
  // Both generators start from the same seed, so a's two halves must make up b's single 64-bit
  // draw.
  EXPECT_EQ(a.Uint32(), uint32_t(whole >> 32));
  EXPECT_EQ(a.Intn(1), 0);  // no draw: the held half stays
  EXPECT_EQ(a.Intn(0), 0);
  EXPECT_EQ(a.Uint32(), uint32_t(whole));
  // A 64-bit draw forgets the held half.
  SudokuRand c(42), d(42);
  // One step for each: c holds its low half back, d uses all 64 bits. The next 64-bit draws match
  // only if c throws the held half away and steps again.
  c.Uint32();
  d.Uint64();
  EXPECT_EQ(c.Uint64(), d.Uint64());
  // A zero seed does not stick at zero.
  SudokuRand z(0);
  EXPECT_NE(z.Uint64(), 0u);
  SudokuRand r(7);
  for (int i = 0; i < 1000; ++i) {
    // The largest 32-bit draw times 24, shifted down by 32, is 23, so the upper bound is never
    // reached.
    int v = r.Intn(24);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 24);
  }
}

}  // namespace
}  // namespace tarsel::transport::sudoku::obfs::sudoku

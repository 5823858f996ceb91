#include "netstack/sack_scoreboard.h"

#include <gtest/gtest.h>

namespace tarsel::netstack::sack_scoreboard_test {
namespace {

using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

Ranges Of(const SackScoreboard& board) {
  Ranges out;
  for (const SackBlock& r : board.Ranges())
    out.emplace_back(r.start, r.end);
  return out;
}

std::vector<SackBlock> Blocks(const Ranges& ranges) {
  std::vector<SackBlock> out;
  for (const auto& [start, end] : ranges)
    out.push_back({start, end});
  return out;
}

// ACKs in a row, each with its cumulative point and blocks: what the board keeps and how many
// bytes each ACK newly SACKed.
TEST(SackScoreboard, KeepsSortedMergedRangesOfWhatWasSentAndAboveTheAck) {
  struct Ack {
    uint32_t una;
    Ranges blocks;
    uint32_t newly;
  };
  struct Case {
    const char* name;
    uint32_t send_max;
    std::vector<Ack> acks;
    Ranges kept;
  };
  const Case cases[] = {
      {"blocks in any order are sorted",
       1000,
       {{100, {{500, 600}, {200, 300}}, 200}},
       {{200, 300}, {500, 600}}},
      {"overlapping and touching blocks merge",
       1000,
       {{100, {{200, 300}}, 100}, {100, {{250, 400}, {400, 450}}, 150}, {100, {{150, 200}}, 50}},
       {{150, 450}}},
      {"a repeat reports nothing new",
       1000,
       {{100, {{200, 300}}, 100}, {100, {{200, 300}}, 0}},
       {{200, 300}}},
      {"the cumulative point drops and cuts ranges",
       1000,
       {{100, {{200, 300}, {400, 500}}, 200}, {250, {}, 0}},
       {{250, 300}, {400, 500}}},
      {"a D-SACK report below the ACK is ignored",
       1000,
       {{500, {{100, 200}, {600, 700}}, 100}},
       {{600, 700}}},
      {"a block past what was sent is ignored",
       1000,
       {{100, {{900, 1001}, {200, 300}}, 100}},
       {{200, 300}}},
      {"empty and reversed blocks are ignored", 1000, {{100, {{300, 300}, {400, 350}}, 0}}, {}},
      {"sequence numbers wrap",
       0x100,
       {{0xffffff00, {{0x50, 0x80}, {0xffffff80, 0x10}}, 0x30 + 0x90}},
       {{0xffffff80, 0x10}, {0x50, 0x80}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SackScoreboard board;
    for (const Ack& a : c.acks)
      EXPECT_EQ(board.Update(a.una, c.send_max, Blocks(a.blocks)), a.newly);
    EXPECT_EQ(Of(board), c.kept);
  }
}

TEST(SackScoreboard, HoldsAFixedNumberOfRangesForgettingTheHighest) {
  SackScoreboard board;
  const uint32_t count = SackScoreboard::kMaxRanges + 4;
  // Every other 100 bytes, highest first: the later (lower) ones push the highest out.
  for (uint32_t i = count; i-- > 0;) {
    const SackBlock b{1000 + 200 * i, 1100 + 200 * i};
    board.Update(1000, 100000, std::span(&b, 1));
  }
  ASSERT_EQ(board.Ranges().size(), SackScoreboard::kMaxRanges);
  EXPECT_EQ(board.Ranges().front().start, 1000u);
  EXPECT_EQ(board.Ranges().back().start, 1000 + 200 * (SackScoreboard::kMaxRanges - 1));
  // A new highest range does not fit; one that joins two ranges makes room.
  const SackBlock high{50000, 50100};
  EXPECT_EQ(board.Update(1000, 100000, std::span(&high, 1)), 0u);
  const SackBlock bridge{1100, 1200};
  board.Update(1000, 100000, std::span(&bridge, 1));
  EXPECT_EQ(board.Update(1000, 100000, std::span(&high, 1)), 100u);
  EXPECT_EQ(board.Ranges().size(), SackScoreboard::kMaxRanges);
  EXPECT_EQ(board.Ranges().back().start, 50000u);
}

// With segments of 100 bytes from 0 and 1000 sent: where loss begins (three ranges, or more
// than two segments' worth, above a byte) and the bytes in the network.
TEST(SackScoreboard, CountsHolesLostBelowEnoughSackedBytesAndThePipe) {
  struct Case {
    const char* name;
    Ranges sacked;
    uint32_t high_retransmitted;
    uint32_t lost_below;
    uint32_t pipe;
  };
  const Case cases[] = {
      {"nothing SACKed", {}, 0, 0, 1000},
      {"two segments above are not enough", {{100, 300}}, 0, 0, 800},
      {"three segments above are", {{100, 400}}, 0, 100, 600},
      {"three small ranges are", {{100, 110}, {200, 210}, {300, 310}}, 0, 100, 900 - 30},
      {"holes below the third range from the top",
       {{100, 200}, {300, 400}, {500, 600}, {700, 800}},
       0,
       300,
       /* unsacked above 300: 400-500, 600-700, 800-1000 */ 400},
      {"resent holes count again", {{100, 400}}, 100, 100, 600 + 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SackScoreboard board;
    board.Update(0, 1000, Blocks(c.sacked));
    EXPECT_EQ(board.LostBelow(0, 100), c.lost_below);
    EXPECT_EQ(board.Pipe(0, 1000, c.high_retransmitted, 100), c.pipe);
  }
}

}  // namespace
}  // namespace tarsel::netstack::sack_scoreboard_test

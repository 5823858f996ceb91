// The ranges a receiver holds beyond its first hole: how arriving segments merge, what
// delivery leaves, and which SACK blocks go out in which order, for a table of arrivals, each
// run from a low sequence number and from one where the ranges straddle 2^32.
#include "netstack/out_of_order_ranges.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace tarsel::netstack::out_of_order_ranges_test {
namespace {

struct RangesOp {
  bool deliver = false;  // DropBelow(start) instead of Add(start, end)
  uint32_t start = 0;
  uint32_t end = 0;
};
RangesOp Arrive(uint32_t start, uint32_t end) {
  return {false, start, end};
}
RangesOp Deliver(uint32_t next) {
  return {true, next, 0};
}

using Blocks = std::vector<std::pair<uint32_t, uint32_t>>;

struct RangesCase {
  const char* name;
  std::vector<RangesOp> ops;  // offsets from the run's base
  Blocks blocks;              // the blocks after them, in the order they are sent
};

const RangesCase kRangesCases[] = {
    {"segments in a row make one range",
     {Arrive(10, 20), Arrive(20, 30), Arrive(30, 40)},
     {{10, 40}}},
    {"each hole parts a range and the latest comes first",
     {Arrive(10, 20), Arrive(30, 40), Arrive(50, 60)},
     {{50, 60}, {30, 40}, {10, 20}}},
    {"past three ranges the three latest are sent",
     {Arrive(10, 20), Arrive(30, 40), Arrive(50, 60), Arrive(70, 80)},
     {{70, 80}, {50, 60}, {30, 40}}},
    {"a segment into an older range moves that range first",
     {Arrive(10, 20), Arrive(30, 40), Arrive(50, 60), Arrive(12, 18)},
     {{10, 20}, {50, 60}, {30, 40}}},
    {"overlapping, repeated and contained segments add no range",
     {Arrive(10, 30), Arrive(20, 40), Arrive(10, 30), Arrive(15, 25)},
     {{10, 40}}},
    {"a segment that fills a hole joins both sides",
     {Arrive(10, 20), Arrive(30, 40), Arrive(50, 60), Arrive(20, 30)},
     {{10, 40}, {50, 60}}},
    {"a segment reaching back before a range extends it at its start",
     {Arrive(30, 40), Arrive(10, 20), Arrive(25, 32)},
     {{25, 40}, {10, 20}}},
    {"a segment over several ranges swallows them",
     {Arrive(10, 20), Arrive(30, 40), Arrive(50, 60), Arrive(5, 70)},
     {{5, 70}}},
    {"a merge frees a place and the lowest other range takes it",
     {Arrive(10, 20), Arrive(30, 40), Arrive(50, 60), Arrive(70, 80), Arrive(40, 50)},
     {{30, 60}, {70, 80}, {10, 20}}},
    {"delivered ranges go and one reached in its middle keeps the rest",
     {Arrive(10, 20), Arrive(30, 40), Arrive(50, 60), Deliver(35)},
     {{50, 60}, {35, 40}}},
    {"delivery to a range's start keeps it whole",
     {Arrive(10, 20), Arrive(30, 40), Deliver(30)},
     {{30, 40}}},
    {"delivery past everything leaves nothing", {Arrive(10, 20), Arrive(30, 40), Deliver(40)}, {}},
    {"an empty segment is no range", {Arrive(10, 10)}, {}},
};

TEST(OutOfOrderRanges, MergeAsSegmentsArriveAndReportTheLatestFirst) {
  // The second base puts 2^32 between offsets 44 and 45.
  for (const uint32_t base : {1000u, 0u - 45u}) {
    for (const RangesCase& c : kRangesCases) {
      SCOPED_TRACE(std::string(c.name) + " from " + std::to_string(base));
      OutOfOrderRanges ranges;
      for (const RangesOp& op : c.ops) {
        if (op.deliver) {
          ranges.DropBelow(base + op.start);
        } else {
          ranges.Add(base + op.start, base + op.end);
        }
      }
      std::array<SackBlock, kMaxSackBlocksSent> out;
      const size_t n = ranges.Blocks(out);
      Blocks got;
      for (size_t i = 0; i < n; ++i)
        got.emplace_back(out[i].start - base, out[i].end - base);
      EXPECT_EQ(got, c.blocks);
      EXPECT_EQ(ranges.empty(), c.blocks.empty());
      // Room for one block: the latest.
      SackBlock first;
      ASSERT_EQ(ranges.Blocks(std::span(&first, 1)), c.blocks.empty() ? 0u : 1u);
      if (!c.blocks.empty()) {
        EXPECT_EQ(std::make_pair(first.start - base, first.end - base), c.blocks.front());
      }
    }
  }
}

}  // namespace
}  // namespace tarsel::netstack::out_of_order_ranges_test

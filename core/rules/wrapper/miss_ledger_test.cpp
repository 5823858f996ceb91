/*
 * Checks the ledger's counts, stamps and disable switches through its public calls. The first test
 * replays the same random operations on a ledger and on plain arrays, then compares every
 * position; the second pins down repeated disabling.
 */
#include "rules/wrapper/miss_ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace tarsel::rules::wrapper {
namespace {

// Random stretches and disable switches against a plain array of counters, for sizes around
// the powers of two where the tree's shape changes.
TEST(MissLedger, AgreesWithOneCounterPerPosition) {
  // The fixed seed repeats the same sequence on each run.
  std::mt19937 rng(7);
  for (size_t size : {1u, 2u, 3u, 7u, 8u, 9u, 63u, 64u, 65u, 130u, 1000u}) {
    MissLedger ledger(size);
    std::vector<uint64_t> counts(size);
    std::vector<int64_t> last(size);
    std::vector<bool> disabled(size);
    // Includes size itself, so stretches can reach the end of the list or be empty.
    std::uniform_int_distribution<size_t> pick(0, size);
    for (int64_t step = 1; step <= 400; ++step) {
      if (step % 17 == 0) {
        const size_t p = pick(rng) % size;
        disabled[p] = !disabled[p];
        ledger.SetDisabled(p, disabled[p]);
        continue;
      }
      size_t from = pick(rng);
      size_t to = pick(rng);
      if (from > to) std::swap(from, to);
      // The step serves as the time; it starts at 1, so a stamp of 0 still means no miss.
      ledger.Record(from, to, step);
      for (size_t p = from; p < to; ++p) {
        if (disabled[p]) continue;
        ++counts[p];
        last[p] = step;
      }
    }
    for (size_t p = 0; p < size; ++p) {
      EXPECT_EQ(ledger.Count(p), counts[p]) << "size " << size << " position " << p;
      EXPECT_EQ(ledger.LastAt(p), last[p]) << "size " << size << " position " << p;
    }
  }
}

TEST(MissLedger, DisablingTwiceIsOneSwitch) {
  MissLedger ledger(4);
  ledger.SetDisabled(1, true);
  ledger.SetDisabled(1, true);
  // One enable undoes both disables; if they nested, position 1 would count 0.
  ledger.SetDisabled(1, false);
  ledger.Record(0, 4, 5);
  EXPECT_EQ(ledger.Count(1), 1u);
}

}  // namespace
}  // namespace tarsel::rules::wrapper

#include "netstack/byte_ring.h"

#include <deque>
#include <random>

#include <gtest/gtest.h>

namespace tarsel::netstack {
namespace {

// Random appends, reads at offsets and consumes, across wrap-arounds and growth, against a
// plain byte queue.
TEST(ByteRing, BehavesLikeAByteQueueAcrossWrapAndGrowth) {
  std::mt19937 rng(7);
  ByteRing ring;
  std::deque<uint8_t> model;
  uint8_t next = 0;
  for (int step = 0; step < 20000; ++step) {
    const int op = static_cast<int>(rng() % 3);
    if (op == 0) {
      std::vector<uint8_t> data(rng() % 9000);
      for (auto& b : data)
        b = next++;
      ring.Append(data);
      model.insert(model.end(), data.begin(), data.end());
    } else if (op == 1 && !model.empty()) {
      const auto spans = ring.Spans();
      ASSERT_EQ(spans[0].size() + spans[1].size(), model.size());
      ASSERT_TRUE(std::equal(spans[0].begin(), spans[0].end(), model.begin()));
      ASSERT_TRUE(std::equal(spans[1].begin(), spans[1].end(),
                             model.begin() + static_cast<long>(spans[0].size())));
      const size_t offset = rng() % model.size();
      std::vector<uint8_t> out(rng() % (model.size() - offset + 1));
      ring.CopyOut(offset, out);
      ASSERT_TRUE(std::equal(out.begin(), out.end(), model.begin() + static_cast<long>(offset)))
          << "step " << step;
    } else {
      const size_t n = model.empty() ? 0 : rng() % (model.size() + 1);
      ring.Consume(n);
      model.erase(model.begin(), model.begin() + static_cast<long>(n));
    }
    ASSERT_EQ(ring.size(), model.size());
  }
}

// An empty segment (a bare ACK's payload) reaches a ring that never held a byte.
TEST(ByteRing, EmptyAppendToAFreshRingIsANoOp) {
  ByteRing ring;
  ring.Append({});
  ring.CopyOut(0, {});
  ring.Consume(0);
  EXPECT_TRUE(ring.empty());
  EXPECT_TRUE(ring.Spans()[0].empty());
}

}  // namespace
}  // namespace tarsel::netstack

#include "common/maphash/maphash.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tarsel::common::maphash {
namespace {

TEST(MaphashTest, SeedsAreNonZeroAndDiffer) {
  std::set<uint64_t> seen;
  for (int i = 0; i < 64; ++i) {
    const Seed s = MakeSeed();
    EXPECT_NE(s.s, 0u);
    seen.insert(s.s);
  }
  EXPECT_GT(seen.size(), 60u);
}

TEST(MaphashTest, EqualValuesHashEquallyUnderOneSeed) {
  const Seed a{12345}, b{67890};
  const std::string text = "connection-id-1";
  EXPECT_EQ(Comparable(a, text), Comparable(a, std::string_view("connection-id-1")));
  EXPECT_NE(Comparable(a, text), Comparable(b, text));
  EXPECT_NE(Comparable(a, std::string("a")), Comparable(a, std::string("a\0", 2)));
  EXPECT_EQ(Comparable(a, uint16_t{443}), Comparable(a, uint16_t{443}));
  EXPECT_EQ(Comparable(a, 7u), HashUint64(7, a));
}

// Both the low 7 bits (slot tags) and the bits above them (bucket index) must spread.
TEST(MaphashTest, LowAndHighBitsSpread) {
  const Seed seed = MakeSeed();
  std::set<uint64_t> low, bucket;
  for (int i = 0; i < 4096; ++i) {
    const uint64_t h = Comparable(seed, "key-" + std::to_string(i));
    low.insert(h & 0x7f);
    bucket.insert((h >> 7) & 1023);
    const uint64_t hi = HashUint64(static_cast<uint64_t>(i), seed);
    low.insert(hi & 0x7f);
  }
  EXPECT_EQ(low.size(), 128u);
  EXPECT_GT(bucket.size(), 900u);
}

}  // namespace
}  // namespace tarsel::common::maphash

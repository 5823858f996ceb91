// The filter of accepted salts: a salt comes through once, is refused while its generation or
// the next one is kept, is forgotten after two more, and the memory stays what it was.
#include "transport/shadowsocks/shadowaead/salt_filter.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

namespace tarsel::transport::shadowsocks::shadowaead {
namespace {

using Salt = std::array<uint8_t, 16>;

std::vector<Salt> RandomSalts(size_t n, std::mt19937_64& rng) {
  std::vector<Salt> out(n);
  for (Salt& s : out) {
    for (uint8_t& b : s)
      b = static_cast<uint8_t>(rng());
  }
  return out;
}

size_t Added(SaltFilter& f, const std::vector<Salt>& salts) {
  size_t added = 0;
  for (const Salt& s : salts)
    added += f.Add(s) ? 1 : 0;
  return added;
}

TEST(SaltFilter, RefusesARepeatForTwoGenerationsThenForgetsIt) {
  constexpr size_t kGeneration = 200;
  std::mt19937_64 rng(7);
  SaltFilter f(kGeneration);
  const auto first = RandomSalts(kGeneration, rng);
  const auto second = RandomSalts(kGeneration, rng);
  const auto third = RandomSalts(kGeneration, rng);

  EXPECT_EQ(Added(f, first), kGeneration);
  EXPECT_EQ(Added(f, first), 0u) << "every salt of the current generation is a replay";
  EXPECT_EQ(Added(f, second), kGeneration);
  EXPECT_EQ(Added(f, first), 0u) << "the older generation still refuses";
  EXPECT_EQ(Added(f, second), 0u);
  // The third generation starts by dropping the first: its salts pass again.
  EXPECT_EQ(Added(f, third), kGeneration);
  EXPECT_EQ(Added(f, second), 0u);
  EXPECT_EQ(Added(f, {first[0]}), 1u);
}

TEST(SaltFilter, MemoryIsFixedFromTheFirstSaltAndWithinTheStatedBound) {
  std::mt19937_64 rng(11);
  SaltFilter small(500);
  EXPECT_EQ(small.MemoryBytes(), 0u) << "a filter that records nothing takes nothing";
  ASSERT_TRUE(small.Add(RandomSalts(1, rng)[0]));
  const size_t fixed = small.MemoryBytes();
  EXPECT_GT(fixed, 0u);
  for (int round = 0; round < 20; ++round) {
    Added(small, RandomSalts(500, rng));
    EXPECT_EQ(small.MemoryBytes(), fixed) << "round " << round;
  }
  // Two arrays of about 29 bits per salt of a generation: 702 KiB for the default size.
  SaltFilter standard;
  ASSERT_TRUE(standard.Add(RandomSalts(1, rng)[0]));
  EXPECT_LE(standard.MemoryBytes(), 2 * 351 * 1024u + 64);
  EXPECT_GE(standard.MemoryBytes(), 2 * 350 * 1024u);
}

}  // namespace
}  // namespace tarsel::transport::shadowsocks::shadowaead

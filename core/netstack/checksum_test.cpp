#include "netstack/checksum.h"

#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace tarsel::netstack {
namespace {

// RFC 1071 word by word, the way the standard states it.
uint32_t WordByWordSum(uint32_t sum, std::span<const uint8_t> data) {
  uint64_t s = sum;
  size_t i = 0;
  for (; i + 1 < data.size(); i += 2)
    s += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if (i < data.size()) s += static_cast<uint32_t>(data[i] << 8);
  return ChecksumFinish(static_cast<uint32_t>((s & 0xffffffff) + (s >> 32)));
}

TEST(Checksum, MatchesTheWordByWordSumForEveryLengthAndAlignment) {
  std::mt19937 rng(7);
  std::vector<uint8_t> bytes(9100);
  for (auto& b : bytes)
    b = static_cast<uint8_t>(rng());
  // Lengths around every word and unrolled-block boundary, and the sizes segments really have.
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 80; ++n)
    lengths.push_back(n);
  for (size_t n : {1459u, 1460u, 1480u, 8959u, 8960u, 8980u, 9000u})
    lengths.push_back(n);
  for (size_t start : {0u, 1u, 3u, 7u}) {
    for (size_t n : lengths) {
      const auto data = std::span<const uint8_t>(bytes).subspan(start, n);
      for (uint32_t seed : {0u, 0xffffu, 0x12345u, 0xfffffffeu}) {
        SCOPED_TRACE(testing::Message()
                     << "start " << start << " length " << n << " seed " << seed);
        EXPECT_EQ(ChecksumFinish(ChecksumAdd(seed, data)), WordByWordSum(seed, data));
      }
    }
  }
}

TEST(Checksum, AllOnesAndAllZeroDataKeepTheirDistinctSums) {
  // 0xffff words sum to "negative zero", which must not turn into the sum of no data at all.
  const std::vector<uint8_t> ones(64, 0xff), zeros(64, 0);
  EXPECT_EQ(ChecksumFinish(ChecksumAdd(0, ones)), 0);
  EXPECT_EQ(ChecksumFinish(ChecksumAdd(0, zeros)), 0xffff);
  EXPECT_EQ(ChecksumFinish(ChecksumAdd(0, std::span<const uint8_t>())), 0xffff);
}

// An IPv4 header with its checksum (0xb861) filled in, as a receiver checks it.
TEST(Checksum, AHeaderWithItsChecksumSumsToZero) {
  const std::vector<uint8_t> header = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                                       0xb8, 0x61, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7};
  EXPECT_EQ(ChecksumFinish(ChecksumAdd(0, header)), 0);
}

}  // namespace
}  // namespace tarsel::netstack

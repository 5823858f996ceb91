// Error correction: lost data packets of a run come back from any `data` of its packets, and
// packets that cannot belong where their id puts them are not used.
#include "transport/kcptun/fec.h"

#include <gtest/gtest.h>

#include <set>

namespace tarsel::transport::kcptun {
namespace {

// One run of FEC packets for payloads of differing lengths, as the encoder sends them.
std::vector<std::vector<uint8_t>> EncodeRun(FecEncoder& enc, int data,
                                            std::vector<std::vector<uint8_t>>& payloads) {
  std::vector<std::vector<uint8_t>> packets;
  for (int i = 0; i < data; ++i) {
    std::vector<uint8_t> kcp(30 + 17 * i);
    for (size_t k = 0; k < kcp.size(); ++k)
      kcp[k] = static_cast<uint8_t>(i * 31 + k);
    payloads.push_back(kcp);
    std::vector<uint8_t> packet(kFecDataOverhead);
    packet.insert(packet.end(), kcp.begin(), kcp.end());
    std::vector<std::vector<uint8_t>> parity;
    enc.Encode(packet, parity);
    packets.push_back(packet);
    for (auto& p : parity)
      packets.push_back(p);
  }
  return packets;
}

TEST(KcptunFec, LostDataPacketsAreRebuilt) {
  struct Case {
    int data, parity;
    std::set<int> lost;  // indexes in the run
    size_t rebuilt;
  };
  const Case cases[] = {
      {10, 3, {0}, 1},   {10, 3, {2, 5, 9}, 3}, {10, 3, {10, 11, 12}, 0}, {10, 3, {1, 4, 7, 8}, 0},
      {3, 2, {0, 1}, 2}, {1, 1, {0}, 1},        {10, 3, {9, 12}, 1},
  };
  for (const Case& c : cases) {
    FecEncoder enc(c.data, c.parity);
    FecDecoder dec(c.data, c.parity);
    std::vector<std::vector<uint8_t>> payloads;
    // A second run shows ids keep counting across runs.
    for (int run = 0; run < 2; ++run) {
      payloads.clear();
      std::vector<std::vector<uint8_t>> packets = EncodeRun(enc, c.data, payloads);
      ASSERT_EQ(packets.size(), static_cast<size_t>(c.data + c.parity));
      std::vector<std::vector<uint8_t>> rebuilt;
      for (int i = 0; i < static_cast<int>(packets.size()); ++i) {
        if (c.lost.count(i)) continue;
        for (auto& r : dec.Decode(packets[i]))
          rebuilt.push_back(r);
      }
      ASSERT_EQ(rebuilt.size(), c.rebuilt) << c.data << "+" << c.parity << " run " << run;
      for (const auto& r : rebuilt) {
        bool found = false;
        for (int i : c.lost)
          found |= i < c.data && payloads[i] == r;
        EXPECT_TRUE(found);
      }
    }
  }
}

TEST(KcptunFec, MisplacedAndShortPacketsAreIgnored) {
  FecDecoder dec(2, 1);
  // Id 2 is a parity place in a 2+1 run; a data type there is not used.
  const std::vector<uint8_t> misplaced = {2, 0, 0, 0, 0xf1, 0, 4, 0, 9, 9};
  const std::vector<uint8_t> short_packet = {0, 0, 0, 0, 0xf1, 0};
  EXPECT_TRUE(dec.Decode(misplaced).empty());
  EXPECT_TRUE(dec.Decode(short_packet).empty());
}

}  // namespace
}  // namespace tarsel::transport::kcptun

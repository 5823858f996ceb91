/*
 * Pins down the byte layout of requests, the exact error text for each kind of refused reply, and
 * the time stamp arithmetic around the era wrap. The reply tests start from one valid packet and
 * change or shorten it, so a refusal can be traced to a single defect.
 */
#include "ntp/ntp/packet.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarsel::ntp::ntp {
namespace {

using namespace std::chrono_literals;

// A well-formed server reply: leap 0, version 4, mode 4, stratum 2, reference id "GPS ",
// receive time 0x01...01 and transmit time 0x02...02, echoing originate 0x0A...0A.
std::vector<uint8_t> GoodReply() {
  std::vector<uint8_t> reply(48, 0);
  reply[0] = 0x24;
  reply[1] = 2;
  reply[12] = 'G', reply[13] = 'P', reply[14] = 'S', reply[15] = ' ';
  // The three stamps get different fill bytes, so reading one at another's offset shows up as a
  // wrong value.
  for (size_t i = 0; i < 8; ++i) {
    reply[24 + i] = 0x0A;
    reply[32 + i] = 0x01;
    reply[40 + i] = 0x02;
  }
  return reply;
}

TEST(SntpPacketTest, RequestIsAVersion4ClientCarryingItsStamp) {
  const auto request = NewRequest(0x1122334455667788);
  EXPECT_EQ(request[0], 0xE3);
  const std::vector<uint8_t> stamp(request.begin() + 40, request.end());
  EXPECT_EQ(stamp, (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
  // Everything between the first byte and the stamp must be zero, so the request gives away
  // nothing else about the client.
  for (size_t i = 1; i < 40; ++i)
    EXPECT_EQ(request[i], 0) << i;
}

TEST(SntpPacketTest, RepliesAreCheckedAsAClientMust) {
  // The first byte packs leap, version and mode as 2, 3 and 3 bits: 0x1C is 00 011 100, version 3
  // from a server; 0x23 ends in 011, client mode; 0xE4 starts with 11, leap 3. The version 3 case
  // is accepted because the parser does not look at the version.
  const struct {
    const char* name;
    void (*damage)(std::vector<uint8_t>&);
    const char* error;  // empty: accepted
  } cases[] = {
      {"good", [](std::vector<uint8_t>&) {}, ""},
      {"version 3 server", [](std::vector<uint8_t>& r) { r[0] = 0x1C; }, ""},
      {"short", [](std::vector<uint8_t>& r) { r.resize(47); },
       "ntp: reply of 47 bytes is too short"},
      {"client mode", [](std::vector<uint8_t>& r) { r[0] = 0x23; },
       "ntp: reply in mode 3, not from a server"},
      {"kiss of death",
       [](std::vector<uint8_t>& r) {
         r[1] = 0;
         r[12] = 'R', r[13] = 'A', r[14] = 'T', r[15] = 'E';
       },
       "ntp: kiss of death RATE"},
      {"unprintable kiss code",
       [](std::vector<uint8_t>& r) {
         r[1] = 0;
         // Zero, 0xff and the newline lie outside printable ASCII and each turn into a question
         // mark, while the X stays.
         r[12] = 0, r[13] = 'X', r[14] = 0xff, r[15] = '\n';
       },
       "ntp: kiss of death ?X??"},
      {"stratum 16", [](std::vector<uint8_t>& r) { r[1] = 16; }, "ntp: invalid stratum 16"},
      {"unsynchronised", [](std::vector<uint8_t>& r) { r[0] = 0xE4; },
       "ntp: server clock not synchronised"},
      {"no transmit time",
       [](std::vector<uint8_t>& r) { std::fill(r.begin() + 40, r.end(), uint8_t{0}); },
       "ntp: reply without a transmit time"},
  };
  for (const auto& c : cases) {
    // A fresh reply for every case, so that one case's damage does not reach the next.
    auto reply = GoodReply();
    c.damage(reply);
    auto parsed = ParseReply(reply);
    if (*c.error == '\0') {
      // An assertion that ends the test, because the lines below read the parsed value, which a
      // failed result does not have.
      ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().text();
      EXPECT_EQ(parsed->receive, 0x0101010101010101u) << c.name;
      EXPECT_EQ(parsed->transmit, 0x0202020202020202u) << c.name;
    } else {
      ASSERT_FALSE(parsed) << c.name;
      EXPECT_EQ(parsed.error().text(), c.error) << c.name;
    }
  }
}

TEST(SntpPacketTest, OnlyTheEchoOfOurStampAnswersTheRequest) {
  const auto reply = GoodReply();
  EXPECT_TRUE(Answers(reply, 0x0A0A0A0A0A0A0A0A));
  EXPECT_FALSE(Answers(reply, 0x0A0A0A0A0A0A0A0B));
  // Forty bytes still hold the whole echoed stamp, at 24 to 31, so it is the length check alone
  // that refuses this one.
  EXPECT_FALSE(Answers(std::span<const uint8_t>(reply).first(40), 0x0A0A0A0A0A0A0A0A));
}

TEST(SntpPacketTest, TimestampsCountFrom1900AndDifferAcrossTheEraWrap) {
  // 1970-01-01 is 2208988800 seconds after 1900-01-01; half a second is 2^31 of the fraction.
  const std::chrono::system_clock::time_point epoch{};
  EXPECT_EQ(ToTimestamp(epoch), uint64_t{2208988800} << 32);
  EXPECT_EQ(ToTimestamp(epoch + 500ms), (uint64_t{2208988800} << 32) | 0x80000000u);

  // A quarter of a second is exactly 2^30 units of the fraction, so nothing is rounded and the
  // differences can be compared for equality.
  const auto t = std::chrono::system_clock::time_point{} + 1797559096s + 250ms;
  EXPECT_EQ(Between(ToTimestamp(t), ToTimestamp(t + 2s)), 2s);
  EXPECT_EQ(Between(ToTimestamp(t + 2s), ToTimestamp(t)), -2s);
  // 2036-02-07 06:28:16 UTC, where the seconds wrap to 0 for the second era.
  const auto wrap = std::chrono::system_clock::time_point{} + 2085978496s;
  EXPECT_EQ(ToTimestamp(wrap) >> 32, 0u);
  // The stamps hold seconds 2^32 - 2 and 1, both with half a second; the subtraction modulo 2^64
  // still gives 3 s.
  EXPECT_EQ(Between(ToTimestamp(wrap - 1500ms), ToTimestamp(wrap + 1500ms)), 3s);
}

}  // namespace
}  // namespace tarsel::ntp::ntp

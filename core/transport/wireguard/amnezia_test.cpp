// The bytes of the AmneziaWG disguise under a fixed random source (0, 1, 2, ... in turn), and
// how a receiver sorts datagrams.
#include "transport/wireguard/amnezia.h"

#include <gtest/gtest.h>

namespace tarsel::transport::wireguard {
namespace {

using AwgBytes = std::vector<uint8_t>;

RandomSource CountingSource() {
  auto next = std::make_shared<uint8_t>(0);
  return [next](std::span<uint8_t> out) {
    for (auto& b : out)
      b = (*next)++;
  };
}

AmneziaSettings TableSettings() {
  AmneziaSettings s;
  s.junk_count = 2;
  s.junk_min = 3;
  s.junk_max = 4;
  s.padding = {3, 5, 7, 9};
  s.headers = {{{100, 103}, {200, 200}, {300, 301}, {400, 499}}};
  s.signatures[0] = *ParseSignature("<b 0xc0ffee><r 2><rc 3><rd 2><t><c>");
  s.signatures[2] = *ParseSignature("<c>");
  return s;
}

TEST(Amnezia, PreambleHeadersAndPaddingMatchTheTables) {
  Amnezia a(TableSettings(), CountingSource());
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(0x01020304));
  const std::vector<AwgBytes> preamble = a.Preamble(now);
  const std::vector<AwgBytes> want = {
      // i1: c0ffee, random 00 01, letters of 02..04, digits of 05 06, time, counter 1
      {0xc0, 0xff, 0xee, 0x00, 0x01, 'c', 'd', 'e', '5', '6', 0x01, 0x02, 0x03, 0x04, 0, 0, 0, 1},
      // i3: counter 2
      {0, 0, 0, 2},
      // junk: 3 + (0x0a090807 % 2) bytes of 0b.., then 3 + (0x1211100f % 2) of 13..
      {0x0b, 0x0c, 0x0d, 0x0e},
      {0x13, 0x14, 0x15, 0x16},
  };
  EXPECT_EQ(preamble, want);

  AwgBytes message(kInitiationSize, 0xaa);
  a.StampHeader(kInitiation, message);  // 100 + 0x1a191817 % 4 = 103
  EXPECT_EQ(AwgBytes(message.begin(), message.begin() + 5), (AwgBytes{103, 0, 0, 0, 0xaa}));
  const AwgBytes padded = a.Pad(kInitiation, message);
  ASSERT_EQ(padded.size(), 3 + kInitiationSize);
  EXPECT_EQ(AwgBytes(padded.begin(), padded.begin() + 4), (AwgBytes{0x1b, 0x1c, 0x1d, 103}));

  AwgBytes response(kResponseSize, 0);
  a.StampHeader(kResponse, response);  // a single value draws nothing
  EXPECT_EQ(AwgBytes(response.begin(), response.begin() + 4), (AwgBytes{200, 0, 0, 0}));
  EXPECT_EQ(a.Pad(kResponse, response)[0], 0x1e);
}

TEST(Amnezia, ReceiverSortsBySizeAndHeader) {
  const Amnezia a(TableSettings(), CountingSource());
  auto datagram = [](size_t padding, size_t size, uint32_t header) {
    AwgBytes d(padding + size, 0x55);
    for (int i = 0; i < 4; ++i)
      d[padding + i] = static_cast<uint8_t>(header >> (8 * i));
    return d;
  };
  const struct {
    AwgBytes datagram;
    std::optional<MessageType> type;
  } cases[] = {
      {datagram(3, kInitiationSize, 100), kInitiation},
      {datagram(3, kInitiationSize, 103), kInitiation},
      {datagram(3, kInitiationSize, 104), std::nullopt},
      {datagram(0, kInitiationSize, 1), std::nullopt},  // plain WireGuard
      {datagram(4, kInitiationSize, 100), std::nullopt},
      {datagram(5, kResponseSize, 200), kResponse},
      {datagram(5, kResponseSize, 300), std::nullopt},
      {datagram(7, kCookieReplySize, 301), kCookieReply},
      {datagram(9, kMinTransportSize, 450), kTransport},
      {datagram(9, 1400, 499), kTransport},
      {datagram(9, kMinTransportSize - 1, 450), std::nullopt},
      {datagram(9, 1400, 500), std::nullopt},
      {AwgBytes{}, std::nullopt},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto sorted = a.Sort(cases[i].datagram);
    EXPECT_EQ(sorted ? std::optional(sorted->type) : std::nullopt, cases[i].type) << i;
    if (sorted) {
      EXPECT_EQ(sorted->message.size() + a.Padding(sorted->type), cases[i].datagram.size());
    }
  }

  // With nothing set it is WireGuard: reserved bytes must be zero.
  Amnezia plain({}, CountingSource());
  EXPECT_EQ(plain.Sort(datagram(0, kResponseSize, 2))->type, kResponse);
  EXPECT_FALSE(plain.Sort(datagram(0, kResponseSize, 0x03020102)));
  EXPECT_TRUE(plain.Preamble({}).empty());
}

TEST(Amnezia, HeaderRangesParse) {
  const struct {
    const char* text;
    std::optional<HeaderRange> range;
  } cases[] = {
      {"5", HeaderRange{5, 5}},
      {"100-200", HeaderRange{100, 200}},
      {"0-4294967295", HeaderRange{0, 4294967295u}},
      {"7-7", HeaderRange{7, 7}},
      {"200-100", std::nullopt},
      {"4294967296", std::nullopt},
      {"-5", std::nullopt},
      {"5-", std::nullopt},
      {"", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParseHeaderRange(c.text), c.range) << c.text;
}

}  // namespace
}  // namespace tarsel::transport::wireguard

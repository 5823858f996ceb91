#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transport/mkcp/authenticator.h"
#include "transport/mkcp/config.h"
#include "transport/mkcp/packet.h"

namespace tarsel::transport::mkcp {
namespace {

std::vector<uint8_t> FromHex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

std::string ToHex(std::span<const uint8_t> b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t x : b) {
    s += digits[x >> 4];
    s += digits[x & 15];
  }
  return s;
}

std::vector<uint8_t> SimpleSeal(std::span<const uint8_t> plain) {
  SimpleAuthenticator a;
  std::vector<uint8_t> out(plain.size() + a.Overhead());
  a.Seal(out.data(), {}, plain);
  return out;
}

const CmdOnlySegment kPing{.conv = 0x1234,
                           .cmd = kCmdPing,
                           .option = 0,
                           .sending_next = 5,
                           .receiving_next = 7,
                           .peer_rto = 100};

TEST(MkcpSimpleAuthenticator, SealsToKnownBytesAndOpensThemAgain) {
  struct Case {
    std::string plain_hex;
    std::string sealed_hex;
  } cases[] = {
      {"", "117697cd1176"},
      {"12340300000000050000000700000064", "50a9c12a50b9d31e53b9d31e53bcd31e53bbd31e53df"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain_hex);
    const std::vector<uint8_t> plain = FromHex(c.plain_hex);
    std::vector<uint8_t> sealed = SimpleSeal(plain);
    EXPECT_EQ(ToHex(sealed), c.sealed_hex);
    EXPECT_EQ(SimpleSeal(plain), sealed) << "no nonce: the same body every time";
    SimpleAuthenticator a;
    auto opened = a.Open({}, sealed);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(ToHex(*opened), c.plain_hex);
  }
}

TEST(MkcpSimpleAuthenticator, RefusesDamagedBodies) {
  std::vector<uint8_t> cut = SimpleSeal(FromHex("12340300000000050000000700000064"));
  cut.pop_back();
  std::vector<uint8_t> flipped = SimpleSeal(FromHex("12340300000000050000000700000064"));
  flipped[9] ^= 0x40;
  std::vector<uint8_t> five = {1, 2, 3, 4, 5};
  for (std::vector<uint8_t>* body : {&cut, &flipped, &five}) {
    SimpleAuthenticator a;
    auto opened = a.Open({}, *body);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().text(), "mkcp: invalid auth");
  }
}

TEST(MkcpSegment, EncodingsAndParsing) {
  const DataSegment data{.conv = 0x0102,
                         .option = 1,
                         .timestamp = 0x0a0b0c0d,
                         .number = 9,
                         .sending_next = 4,
                         .payload = {0xaa, 0xbb, 0xcc}};
  const AckSegment ack{.conv = 0x0102,
                       .option = 0,
                       .receiving_window = 800,
                       .receiving_next = 24,
                       .timestamp = 77,
                       .numbers = {25, 27}};
  struct Case {
    Segment segment;
    std::string hex;
  } cases[] = {
      {data,
       "010201010a0b0c0d000000090000000400"
       "03aabbcc"},
      {ack,
       "010200000000032000000018"
       "0000004d02"
       "000000190000001b"},
      {kPing, "12340300000000050000000700000064"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    std::vector<uint8_t> out(ByteSize(c.segment));
    Serialize(c.segment, out.data());
    EXPECT_EQ(ToHex(out), c.hex);
    auto parsed = ReadSegment(out);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->consumed, out.size());
    std::vector<uint8_t> again(ByteSize(parsed->segment));
    Serialize(parsed->segment, again.data());
    EXPECT_EQ(again, out);
  }
}

TEST(MkcpSegment, RejectsShortBodiesAndKeepsUnknownCommands) {
  struct Case {
    const char* name;
    std::string hex;
    bool parses;
  } cases[] = {
      {"three bytes", "010201", false},
      {"ack announcing 255 numbers holding one", "0102000000000320000000180000004dff00000019",
       false},
      {"data length past the end",
       "010201000a0b0c0d000000090000000400"
       "05aabbcc",
       false},
      {"command 9 with 12 body bytes", "0102090000000005000000070000006f", true},
      {"command 9 with 11 body bytes", "01020900000000050000000700000f", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = ReadSegment(FromHex(c.hex));
    ASSERT_EQ(parsed.has_value(), c.parses);
    if (parsed) {
      const auto& cmd = std::get<CmdOnlySegment>(parsed->segment);
      EXPECT_EQ(cmd.cmd, 9);
      EXPECT_EQ(cmd.peer_rto, 0x6fu);
    }
  }
}

std::vector<std::string> HeaderRun(PacketHeader h, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    std::vector<uint8_t> b(h.Size());
    h.Serialize(b.data());
    out.push_back(ToHex(b));
  }
  return out;
}

TEST(MkcpPacketHeader, BytesOfConsecutiveDatagrams) {
  using K = PacketHeader::Kind;
  struct Case {
    K kind;
    uint16_t start;
    std::vector<std::string> bytes;
  } cases[] = {
      {K::kSrtp, 0xffff, {"b5e80000", "b5e80001"}},
      {K::kUtp, 0x1234, {"12340100", "12340100"}},
      {K::kWeChatVideo, 0xfffe, {"a1080000ffff00101118302230", "a1080001000000101118302230"}},
      {K::kDtls,
       0x0102,
       {"17fefd0102000000000000"
        "0011",
        "17fefd0102000000000001"
        "0022",
        "17fefd0102000000000002"
        "0033",
        "17fefd0102000000000003"
        "0044",
        "17fefd0102000000000004"
        "0055",
        "17fefd0102000000000005"
        "0034"}},
      {K::kWireGuard, 7, {"04000000", "04000000"}},
      {K::kNone, 7, {"", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    EXPECT_EQ(HeaderRun(PacketHeader(c.kind, c.start), static_cast<int>(c.bytes.size())), c.bytes);
  }
}

TEST(MkcpPacketHeader, NamesAreCaseInsensitive) {
  using K = PacketHeader::Kind;
  const std::pair<const char*, K> cases[] = {
      {"DTLS", K::kDtls},          {"WireGuard", K::kWireGuard},
      {"wechat", K::kWeChatVideo}, {"wechat-video", K::kWeChatVideo},
      {"SRTP", K::kSrtp},          {"utp", K::kUtp},
      {"none", K::kNone},          {"", K::kNone},
  };
  for (const auto& [name, kind] : cases)
    EXPECT_EQ(PacketHeader::New(name).kind(), kind) << name;
}

struct Ends {
  PacketWriter writer;
  PacketReader reader;
};

Ends MakeEnds(const std::string& seed, PacketHeader::Kind header) {
  Config cfg;
  cfg.Seed = seed;
  auto security = cfg.Security();
  EXPECT_TRUE(security.ok());
  PacketHeader h(header, 1);
  return {PacketWriter(*security, h), PacketReader(*security, h.Size())};
}

TEST(MkcpPacket, RoundTripsUnderEveryHeaderWithAndWithoutSeed) {
  using K = PacketHeader::Kind;
  for (const std::string seed : {"", "a seed"}) {
    for (K kind : {K::kNone, K::kSrtp, K::kUtp, K::kWeChatVideo, K::kDtls, K::kWireGuard}) {
      SCOPED_TRACE(seed + " " + std::to_string(static_cast<int>(kind)));
      Ends e = MakeEnds(seed, kind);
      std::vector<uint8_t> d = e.writer.Build(kPing);
      const size_t nonce = seed.empty() ? 0 : 12;
      EXPECT_EQ(d.size(), 16 + e.writer.Overhead() + nonce);
      auto segments = e.reader.Read(d);
      ASSERT_EQ(segments.size(), 1u);
      EXPECT_EQ(std::get<CmdOnlySegment>(segments[0]).peer_rto, 100u);
    }
  }
}

TEST(MkcpPacket, SeededDatagramsDifferAndOnlyTheSameSeedReadsThem) {
  Ends a = MakeEnds("one", PacketHeader::Kind::kNone);
  const std::vector<uint8_t> first = a.writer.Build(kPing);
  EXPECT_NE(a.writer.Build(kPing), first) << "a fresh nonce for every datagram";
  for (const std::string other : {"two", ""}) {
    Ends b = MakeEnds(other, PacketHeader::Kind::kNone);
    std::vector<uint8_t> copy = first;
    EXPECT_TRUE(b.reader.Read(copy).empty()) << other;
  }
}

TEST(MkcpPacket, ReaderDropsWhatCannotCarryASegment) {
  Ends dtls = MakeEnds("", PacketHeader::Kind::kDtls);
  std::vector<uint8_t> thirteen(13, 0x17);
  EXPECT_TRUE(dtls.reader.Read(thirteen).empty());
  // Whatever the 13 header bytes hold, they are skipped.
  std::vector<uint8_t> d = dtls.writer.Build(kPing);
  std::fill(d.begin(), d.begin() + 13, 0xee);
  EXPECT_EQ(dtls.reader.Read(d).size(), 1u);

  Ends seeded = MakeEnds("s", PacketHeader::Kind::kNone);
  std::vector<uint8_t> short_body(28, 0);
  EXPECT_TRUE(seeded.reader.Read(short_body).empty());
}

TEST(MkcpPacket, StrayBytesAfterASegmentAreIgnored) {
  std::vector<uint8_t> plain = FromHex(
      "010201000a0b0c0d000000090000000400"
      "03aabbcc"
      "ffffff");
  std::vector<uint8_t> sealed = SimpleSeal(plain);
  PacketReader reader(std::make_shared<SimpleAuthenticator>(), 0);
  auto segments = reader.Read(sealed);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(std::get<DataSegment>(segments[0]).payload, (std::vector<uint8_t>{0xaa, 0xbb, 0xcc}));
}

TEST(MkcpConfig, DerivedSizes) {
  struct Case {
    const char* name;
    Config cfg;
    uint32_t writer_overhead;
    uint32_t mss, sending, receiving, buffer, tti;
  } cases[] = {
      {"defaults", {}, 6, 1326, 194, 776, 1553, 50},
      {"defaults with a seed", {.Seed = "x"}, 16, 1316, 194, 776, 1553, 50},
      {"mtu 100 keeps the floor", {.MTU = 100}, 6, 576, 2621, 10485, 20971, 50},
      {"write buffer below the mtu", {.WriteBuffer = 1000}, 6, 1326, 194, 776, 0, 50},
      {"tti above 1000 is lowered", {.TTI = 5000}, 6, 1326, 3883, 15534, 1553, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.cfg.SegmentSize(c.writer_overhead), c.mss);
    EXPECT_EQ(c.cfg.SendingInFlightSize(), c.sending);
    EXPECT_EQ(c.cfg.ReceivingInFlightSize(), c.receiving);
    EXPECT_EQ(c.cfg.SendingBufferSize(), c.buffer);
    EXPECT_EQ(c.cfg.Tti(), c.tti);
  }
}

}  // namespace
}  // namespace tarsel::transport::mkcp

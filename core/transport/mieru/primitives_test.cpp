// Golden vectors worked out by hand from the wire rules (SHA-256 and PBKDF2 computed apart from
// this code), and the refusals of the low-entropy decoder.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "transport/mieru/keys.h"
#include "transport/mieru/low_entropy.h"
#include "transport/mieru/metadata.h"
#include "transport/mieru/segment.h"

namespace tarsel::transport::mieru {
namespace {

std::string Hex(std::span<const uint8_t> b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t c : b) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::vector<uint8_t> Bytes(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

TEST(MieruKeys, AliceAtAFixedTimeGetsTheKeyOfHerTwoMinuteSlot) {
  const Digest hashed = HashPassword("p@ssw0rd", "alice");
  EXPECT_EQ(Hex(hashed), "2cdd2450a519daa11f3924a12b04fe19f622e1a6acbd3a563f369cea29f672ff");
  // 1700000000 rounds up to 1700000040, the nearest multiple of 120.
  EXPECT_EQ(RoundToSlot(1700000000), 1700000040);
  EXPECT_EQ(Hex(TimeSalt(1700000040)),
            "a93a74ae995047bb8ec3d7f2584a97d4bfffe25c81d83d19552e1bee60cda822");
  EXPECT_EQ(Hex(SenderKey(hashed, 1700000000)),
            "8ee41b2887b9e3ce1bfad4507c82f9ed640d2710e4cab69d8982bbd8eab6d1cf");
  const auto keys = ReceiverKeys(hashed, 1700000000);
  EXPECT_EQ(Hex(keys[0]), "8ee41b2887b9e3ce1bfad4507c82f9ed640d2710e4cab69d8982bbd8eab6d1cf");
  EXPECT_EQ(Hex(keys[1]), "a9048baf43188a912b24315afc92a2d37a26f2a04138cd48b95e5ad7438f0a3e");
  EXPECT_EQ(Hex(keys[2]), "f74ff0793bf3966f7cffc11aa9eda0dbcd1fc8bc270b5d685ac2a29a8008cda3");
}

TEST(MieruKeys, SlotsRoundToTheNearestTwoMinutes) {
  struct Case {
    int64_t seconds, slot;
  };
  for (const Case& c : std::vector<Case>{{0, 0},
                                         {59, 0},
                                         {60, 120},
                                         {119, 120},
                                         {179, 120},
                                         {180, 240},
                                         {1700000099, 1700000040}}) {
    EXPECT_EQ(RoundToSlot(c.seconds), c.slot) << c.seconds;
  }
}

TEST(MieruKeys, UserHintIsTheHashOfNameAndNonceHead) {
  Nonce nonce;
  for (size_t i = 0; i < nonce.size(); ++i)
    nonce[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(Hex(UserHint("alice", nonce)), "4e3b9a70");
  StampUserHint("alice", nonce);
  EXPECT_EQ(Hex(std::span(nonce).last(4)), "4e3b9a70");
  EXPECT_EQ(Hex(std::span(nonce).first(20)), "000102030405060708090a0b0c0d0e0f10111213");
  EXPECT_TRUE(HasUserHint("alice", nonce));
  EXPECT_FALSE(HasUserHint("bob", nonce));
}

TEST(MieruMetadata, BothLayoutsEncodeFieldByField) {
  Metadata session;
  session.type = ProtocolType::kOpenSessionRequest;
  session.timestamp_minutes = 0x01020304;
  session.session_id = 0x0a0b0c0d;
  session.sequence = 0x11121314;
  session.status = 0x21;
  session.payload_length = 0x0300;
  session.suffix_length = 0x33;

  Metadata data;
  data.type = ProtocolType::kDataClientToServer;
  data.timestamp_minutes = 0x01020304;
  data.session_id = 0x0a0b0c0d;
  data.sequence = 0x11121314;
  data.unack_sequence = 0x41424344;
  data.window = 0x5152;
  data.fragment_number = 0x61;
  data.prefix_length = 0x62;
  data.payload_length = 0x0708;
  data.suffix_length = 0x63;

  Metadata low = data;
  low.type = ProtocolType::kLowEntropyDataServerToClient;
  low.low_entropy = {
      .mode = 2, .half_mask = 0x71727374, .extracted_length = 0x0506, .rotation = 0x20};

  struct Case {
    const char* name;
    Metadata m;
    std::string hex;
  };
  const std::vector<Case> cases = {
      {"session", session, "0200010203040a0b0c0d1112131421030033" + std::string(28, '0')},
      {"data", data, "0600010203040a0b0c0d11121314414243445152616207086300000000000000"},
      {"low entropy", low,
       "0b02010203040a0b0c0d111213144142434451526162070863717273740506"
       "20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto encoded = EncodeMetadata(c.m);
    EXPECT_EQ(Hex(encoded), c.hex);
    auto decoded = DecodeMetadata(encoded);
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(*decoded, c.m);
  }
}

TEST(MieruMetadata, RefusesUnknownTypesAndOversizedSessionPayloads) {
  std::array<uint8_t, kMetadataSize> b{};
  for (uint8_t type : {0, 1, 12, 255}) {
    b[0] = type;
    EXPECT_FALSE(DecodeMetadata(b)) << int{type};
  }
  b[0] = 2;
  b[15] = 0x04;
  b[16] = 0x01;  // 1025
  EXPECT_FALSE(DecodeMetadata(b));
  b[16] = 0x00;  // 1024
  EXPECT_TRUE(DecodeMetadata(b));
}

TEST(MieruMetadata, EachRoleSendsOnlyItsOwnTypes) {
  for (int t = 2; t <= 11; ++t) {
    const auto type = static_cast<ProtocolType>(t);
    const bool client = t == 2 || t == 4 || t == 5 || t == 6 || t == 8 || t == 10;
    const bool server = t == 3 || t == 4 || t == 5 || t == 7 || t == 9 || t == 11;
    EXPECT_EQ(SentBy(type, Role::kClient), client) << t;
    EXPECT_EQ(SentBy(type, Role::kServer), server) << t;
  }
}

TEST(MieruLowEntropy, TheWorkedExampleEncodesBothPaddingValues) {
  const LowEntropyFields f{
      .mode = 1, .half_mask = 0x0f0f0f0f, .extracted_length = 4, .rotation = 0};
  const std::vector<uint8_t> source = {0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(Hex(LowEntropyEncode(source, f, false)), "0102030405060708");
  EXPECT_EQ(Hex(LowEntropyEncode(source, f, true)), "f1f2f3f4f5f6f7f8");
  for (const char* wire : {"0102030405060708", "f1f2f3f4f5f6f7f8"}) {
    auto decoded = LowEntropyDecode(Bytes(wire), f);
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(*decoded, source);
  }
}

TEST(MieruLowEntropy, ChunkMasksTurnByTheRotation) {
  const uint32_t half = 0x0000ffff;
  const uint64_t mask = 0x0000ffff0000ffffull;
  EXPECT_EQ(ChunkMask(half, 0, 5), mask);
  EXPECT_EQ(ChunkMask(half, 3, 1), std::rotr(mask, 3));
  EXPECT_EQ(ChunkMask(half, 3, 2), std::rotr(mask, 6));
  EXPECT_EQ(ChunkMask(half, 0x20, 1), std::rotl(mask, 2));
  EXPECT_EQ(ChunkMask(half, 0x20, 3), std::rotl(mask, 6));
}

TEST(MieruLowEntropy, EveryModeAndRotationRoundTrips) {
  std::vector<uint8_t> body(301);
  for (size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<uint8_t>(i * 37 + 11);
  for (uint8_t mode = 1; mode <= 4; ++mode) {
    for (uint8_t rotation : {0, 1, 7, 15, 16, 0x50, 0xf0}) {
      for (bool padding : {false, true}) {
        SCOPED_TRACE(testing::Message() << "mode " << int{mode} << " rotation " << int{rotation});
        const uint32_t half = RandomHalfMask(mode);
        EXPECT_EQ(std::popcount(half), 12 + 4 * mode);
        const LowEntropyFields f{.mode = mode,
                                 .half_mask = half,
                                 .extracted_length = static_cast<uint16_t>(body.size()),
                                 .rotation = rotation};
        const auto encoded = LowEntropyEncode(body, f, padding);
        EXPECT_EQ(encoded.size(), (body.size() + 3 + mode - 1) / (3 + mode) * 8);
        auto decoded = LowEntropyDecode(encoded, f);
        ASSERT_TRUE(decoded) << decoded.error().text();
        EXPECT_EQ(*decoded, body);
      }
    }
  }
}

TEST(MieruLowEntropy, RefusesWhatDoesNotHoldTogether) {
  const LowEntropyFields good{
      .mode = 1, .half_mask = 0x0f0f0f0f, .extracted_length = 4, .rotation = 0};
  const auto wire = Bytes("0102030405060708");
  struct Case {
    const char* name;
    LowEntropyFields f;
    std::vector<uint8_t> wire;
  };
  auto with = [&](auto change) {
    LowEntropyFields f = good;
    change(f);
    return f;
  };
  const std::vector<Case> cases = {
      {"mode 0", with([](auto& f) { f.mode = 0; }), wire},
      {"mode 5", with([](auto& f) { f.mode = 5; }), wire},
      {"rotation 17", with([](auto& f) { f.rotation = 17; }), wire},
      {"mask of 17 bits", with([](auto& f) { f.half_mask = 0x0f0f0f1f; }), wire},
      {"mask of mode 2 on mode 1", with([](auto& f) { f.half_mask = 0x0f0f0fff; }), wire},
      {"extracted length beyond the chunks", with([](auto& f) { f.extracted_length = 5; }), wire},
      {"a whole chunk too many", with([](auto& f) { f.extracted_length = 0; }), wire},
      {"mixed padding in chunk 0", good, Bytes("1102030405060708")},
      {"padding flips in chunk 1", with([](auto& f) { f.extracted_length = 8; }),
       Bytes("0102030405060708f1f2f3f4f5f6f7f8")},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(LowEntropyDecode(c.wire, c.f)) << c.name;
  }
}

}  // namespace
}  // namespace tarsel::transport::mieru

// Control packet encoding and decoding, plain and through a cryptor, byte for byte.
#include <gtest/gtest.h>

#include "transport/openvpn/control_packet.h"

namespace tarsel::transport::openvpn {
namespace {

// The two sessions share no byte, so a mix-up of local and remote shows in the comparisons.
const SessionID kLocal = {1, 2, 3, 4, 5, 6, 7, 8};
const SessionID kRemote = {9, 10, 11, 12, 13, 14, 15, 16};

std::vector<uint8_t> V(std::initializer_list<int> b) {
  std::vector<uint8_t> out;
  for (int x : b)
    out.push_back(static_cast<uint8_t>(x));
  return out;
}

// Checks the opcode helpers that encoding and decoding rely on, including values with no name: 0,
// 12 and 31, the last being the largest that fits in the five opcode bits.
TEST(OpenVPNOpcode, NamesClassesAndFirstBytes) {
  struct Row {
    int value;
    const char* name;
    bool control, message_id;
  };
  const Row rows[] = {
      {0, "P_UNKNOWN", false, false},
      {1, "P_CONTROL_HARD_RESET_CLIENT_V1", true, true},
      {2, "P_CONTROL_HARD_RESET_SERVER_V1", true, true},
      {3, "P_CONTROL_SOFT_RESET_V1", true, true},
      {4, "P_CONTROL_V1", true, true},
      {5, "P_ACK_V1", true, false},
      {6, "P_DATA_V1", false, false},
      {7, "P_CONTROL_HARD_RESET_CLIENT_V2", true, true},
      {8, "P_CONTROL_HARD_RESET_SERVER_V2", true, true},
      {9, "P_DATA_V2", false, false},
      {10, "P_CONTROL_HARD_RESET_CLIENT_V3", true, true},
      {11, "P_CONTROL_WKC_V1", true, true},
      {12, "P_UNKNOWN", false, false},
      {31, "P_UNKNOWN", false, false},
  };
  for (const Row& r : rows) {
    const auto op = static_cast<Opcode>(r.value);
    EXPECT_EQ(String(op), r.name) << r.value;
    EXPECT_EQ(IsControl(op), r.control) << r.value;
    EXPECT_EQ(HasMessageID(op), r.message_id) << r.value;
  }
  // Control first bytes are exactly 8-47, 56-71 and 80-95.
  for (int b = 0; b < 256; ++b) {
    // The opcode sits in the upper five bits, so opcode n covers first bytes 8n to 8n + 7. Opcodes
    // 1-5 give 8-47, 7 and 8 give 56-71, and 10 and 11 give 80-95.
    const bool want = (b >= 8 && b <= 47) || (b >= 56 && b <= 71) || (b >= 80 && b <= 95);
    EXPECT_EQ(IsControlFirstByte(static_cast<uint8_t>(b)), want) << b;
  }
  // Only the low three bits of the key id are kept: 9 becomes 1, and 4 * 8 + 1 is 0x21.
  EXPECT_EQ(opcodeKeyID(Opcode::kControlV1, 9), 0x21);
  // 0x4B is 75, which is 9 * 8 + 3: opcode 9 with key id 3.
  EXPECT_EQ(parseOpcodeKeyID(0x4B).opcode, Opcode::kDataV2);
  EXPECT_EQ(parseOpcodeKeyID(0x4B).key_id, 3);
}

// Key ids run 0 to 7, and 7 is followed by 1, so 0 never comes back as a next id.
TEST(OpenVPNOpcode, NextKeyIDSkipsZero) {
  const uint8_t want[8] = {1, 2, 3, 4, 5, 6, 7, 1};
  for (uint8_t k = 0; k < 8; ++k)
    EXPECT_EQ(NextKeyID(k), want[k]) << int(k);
}

// Compares each body with fixed bytes, then sends the packet through Encode and
// DecodeControlPacket without a cryptor. The fixed bytes matter because a round trip alone would
// miss a layout mistake made the same way on both sides.
TEST(OpenVPNControlPacket, GoldenEncodings) {
  struct Row {
    const char* name;
    ControlPacket packet;
    std::vector<uint8_t> body;
  };
  // Message id 77 and the payload are set on purpose: an ack has no place for them, so the body is
  // just the zero count.
  ControlPacket ack{Opcode::kAckV1, 0, kLocal, {}, {}, 77, V({1, 2})};
  ControlPacket data{Opcode::kControlV1, 2, kLocal, {5, 6}, kRemote, 0x01020304, V({0x61, 0x62})};
  ControlPacket reset{Opcode::kControlHardResetClientV2, 0, kLocal, {}, {}, 0, {}};
  // Count 2 and the ids 5 and 6, big-endian, take 9 bytes. With the 8-byte remote session, the
  // 4-byte message id and 2 payload bytes the body is 23 bytes, and 32 on the wire.
  std::vector<uint8_t> data_body = V({2, 0, 0, 0, 5, 0, 0, 0, 6});
  data_body.insert(data_body.end(), kRemote.begin(), kRemote.end());
  data_body.insert(data_body.end(), {1, 2, 3, 4, 0x61, 0x62});
  const Row rows[] = {
      {"ack without ids ignores message id and payload", ack, V({0})},
      {"control with two acks", data, data_body},
      {"hard reset v2", reset, V({0, 0, 0, 0, 0})},
  };
  for (const Row& r : rows) {
    auto body = r.packet.EncodePlain();
    ASSERT_TRUE(body) << r.name << ": " << body.error().text();
    EXPECT_EQ(*body, r.body) << r.name;
    auto wire = r.packet.Encode(nullptr, 0, 0);
    ASSERT_TRUE(wire);
    ASSERT_EQ(wire->size(), 9 + r.body.size()) << r.name;
    EXPECT_EQ((*wire)[0], opcodeKeyID(r.packet.opcode, r.packet.key_id));
    EXPECT_TRUE(std::equal(kLocal.begin(), kLocal.end(), wire->begin() + 1));
    auto back = DecodeControlPacket(nullptr, *wire);
    ASSERT_TRUE(back) << r.name << ": " << back.error().text();
    EXPECT_EQ(back->packet.opcode, r.packet.opcode);
    EXPECT_EQ(back->packet.key_id, r.packet.key_id);
    EXPECT_EQ(back->packet.local_session, kLocal);
    EXPECT_EQ(back->packet.ack_ids, r.packet.ack_ids);
    if (HasMessageID(r.packet.opcode)) {
      EXPECT_EQ(back->packet.message_id, r.packet.message_id);
      EXPECT_EQ(back->packet.payload, r.packet.payload);
    } else {
      // The ack went in with message id 77; it comes back as the default 0 because the decoder
      // never sets it for this opcode.
      EXPECT_EQ(back->packet.message_id, 0u);
      EXPECT_TRUE(back->packet.payload.empty());
    }
  }
  EXPECT_EQ(ack.Encode(nullptr, 0, 0)->size(), 10u);
}

// Encode builds the body through EncodePlain before anything else, so both report a wrong opcode
// with the same text.
TEST(OpenVPNControlPacket, EncodeErrors) {
  ControlPacket p;
  p.opcode = Opcode::kDataV1;
  EXPECT_EQ(p.EncodePlain().error().text(), "opcode P_DATA_V1 is not a control opcode");
  p.opcode = Opcode::kDataV2;
  EXPECT_EQ(p.Encode(nullptr, 0, 0).error().text(), "opcode P_DATA_V2 is not a control opcode");
  p.opcode = static_cast<Opcode>(0);
  EXPECT_EQ(p.EncodePlain().error().text(), "opcode P_UNKNOWN is not a control opcode");
  p.opcode = Opcode::kControlV1;
  p.ack_ids = {1, 2, 3, 4, 5, 6, 7, 8};
  // Eight ids are the most allowed; the ninth, added next, tips it over.
  EXPECT_TRUE(p.EncodePlain());
  p.ack_ids.push_back(9);
  EXPECT_EQ(p.EncodePlain().error().text(), "too many ack ids: 9");
}

// Each body gets past the checks that come before the one it is meant to fail, so the expected
// text also pins the order of the checks.
TEST(OpenVPNControlPacket, DecodePlainErrorsInOrder) {
  // Long enough for nine ids, a session and a message id, so only the count of 9 can be the reason
  // for refusal.
  std::vector<uint8_t> nine_acks(1 + 36 + 8 + 4, 0);
  nine_acks[0] = 9;
  // One ack id followed by 7 of the 8 session bytes.
  std::vector<uint8_t> one_ack_no_session = V({1, 0, 0, 0, 7, 1, 2, 3, 4, 5, 6, 7});
  // A complete ack of 13 bytes plus one stray byte.
  std::vector<uint8_t> ack_trailing = V({1, 0, 0, 0, 7, 1, 2, 3, 4, 5, 6, 7, 8, 0xEE});
  struct Row {
    Opcode op;
    std::vector<uint8_t> body;
    const char* error;
  };
  const Row rows[] = {
      {Opcode::kControlV1, {}, "control payload too short"},
      {Opcode::kControlV1, nine_acks, "control ack array exceeds 8 entries"},
      {Opcode::kControlV1, V({2, 0, 0, 0, 1, 0, 0}), "control ack array truncated"},
      {Opcode::kControlV1, one_ack_no_session, "control ack remote session truncated"},
      {Opcode::kControlV1, V({0, 0, 0, 1}), "control message id truncated"},
      {Opcode::kAckV1, ack_trailing, "ack packet has trailing payload"},
      {Opcode::kAckV1, V({0, 1}), "ack packet has trailing payload"},
  };
  for (const Row& r : rows) {
    auto got = DecodeControlPlain(r.op, r.body);
    ASSERT_FALSE(got) << r.error;
    EXPECT_EQ(got.error().text(), r.error);
  }
  // Five bytes are the shortest body for an opcode with a message id: a zero count and the id. The
  // payload may be empty.
  auto empty_payload = DecodeControlPlain(Opcode::kControlV1, V({0, 0, 0, 0, 3}));
  ASSERT_TRUE(empty_payload);
  EXPECT_EQ(empty_payload->message_id, 3u);
  EXPECT_TRUE(empty_payload->payload.empty());
}

TEST(OpenVPNControlPacket, DecodePacketErrors) {
  // A whole header but no ack count, one byte below the minimum of 10.
  std::vector<uint8_t> nine(9, 0x20);
  EXPECT_EQ(DecodeControlPacket(nullptr, nine).error().text(), "control packet too short");
  std::vector<uint8_t> data_first(12, 0);
  // 0x30 is 6 * 8, opcode 6 with key id 0. Twelve bytes pass the length check, and the opcode is
  // refused before the body is parsed.
  data_first[0] = 0x30;
  EXPECT_EQ(DecodeControlPacket(nullptr, data_first).error().text(),
            "opcode P_DATA_V1 is not a control opcode");
}

// A cryptor whose header is not 9 bytes shows the header check.
class ShortHeaderCryptor : public ControlCryptor {
 public:
  // Needed only because the base method is pure virtual; the test just decodes.
  Result<std::vector<uint8_t>> Wrap(std::span<const uint8_t>, uint32_t, uint32_t,
                                    std::span<const uint8_t>) const override {
    return std::vector<uint8_t>{};
  }
  Result<Unwrapped> Unwrap(std::span<const uint8_t>) const override {
    // The first byte, 0x20, is a valid control opcode, so the header's length of 2 is what gets
    // reported.
    return Unwrapped{{0x20, 1}, 5, 6, {0}};
  }
};

TEST(OpenVPNControlPacket, CryptorHeaderMustBeNineBytes) {
  ShortHeaderCryptor c;
  // The content does not matter, since this Unwrap ignores its input. With a cryptor the minimum
  // length is left to Unwrap, not checked by DecodeControlPacket.
  std::vector<uint8_t> any(20, 0);
  EXPECT_EQ(DecodeControlPacket(&c, any).error().text(), "invalid control header length 2");
}

}  // namespace
}  // namespace tarsel::transport::openvpn

/*
 * Checks ParseFrames and AppendFrame against payloads written as hex. One table pins the encoding
 * of valid frames and reads each back, two tests look at decoded values and frame order, and a
 * last table lists payloads that must be refused. Parsed frames can hold spans into their payload,
 * so tests that look at such data keep the payload in a named variable.
 */
#include "transport/quic/frame.h"

#include <gtest/gtest.h>

#include "transport/quic/test_hex.h"
#include "transport/quic/transport_error.h"

namespace tarsel::transport::quic {
namespace {

using testing::Hex;
using testing::ToHex;

// Every frame written and read back is the same encoding; the hex pins the wire form.
TEST(QuicFrame, EveryFrameRoundTripsThroughItsEncoding) {
  // The cases below hold spans over data and cid, so both must live until the loop is done; the
  // token is copied into its frame.
  const auto data = Hex("68656c6c6f");
  const std::array<uint8_t, 16> token{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const auto cid = Hex("c1c2c3c4");
  struct Case {
    const char* name;
    Frame frame;
    // Hex in wire order. The top two bits of a varint give its size: 1000 is 0x3e8 and is written
    // 43e8, while 1 << 20 takes four bytes, 80100000. In the three-range ACK, 01 05 and 06 02 are
    // the gap and length pairs: 18 - 15 - 2 = 1 and 10 - 2 - 2 = 6.
    const char* encoding;
  } cases[] = {
      {"padding", PaddingFrame{3}, "000000"},
      {"ping", PingFrame{}, "01"},
      {"ack, one range", AckFrame{{{5, 10}}, 100, false, 0, 0, 0}, "020a40640005"},
      {"ack, three ranges with ECN", AckFrame{{{18, 20}, {10, 15}, {0, 2}}, 0, true, 1, 2, 3},
       "031400020201050602010203"},
      {"reset stream", ResetStreamFrame{4, 0x10, 1000}, "04041043e8"},
      {"stop sending", StopSendingFrame{4, 7}, "050407"},
      {"crypto", CryptoFrame{300, data}, "06412c0568656c6c6f"},
      {"new token", NewTokenFrame{data}, "070568656c6c6f"},
      {"stream with length", StreamFrame{8, 0, data, false, false}, "0a080568656c6c6f"},
      {"stream with offset and fin", StreamFrame{8, 64, data, true, false}, "0f0840400568656c6c6f"},
      {"stream to the packet's end", StreamFrame{1, 2, data, false, true}, "0c010268656c6c6f"},
      {"max data", MaxDataFrame{1 << 20}, "1080100000"},
      {"max stream data", MaxStreamDataFrame{4, 65535}, "11048000ffff"},
      {"max streams bidi", MaxStreamsFrame{true, 100}, "124064"},
      {"max streams uni", MaxStreamsFrame{false, 3}, "1303"},
      {"data blocked", DataBlockedFrame{9}, "1409"},
      {"stream data blocked", StreamDataBlockedFrame{4, 9}, "150409"},
      {"streams blocked bidi", StreamsBlockedFrame{true, 1}, "1601"},
      {"streams blocked uni", StreamsBlockedFrame{false, 2}, "1702"},
      {"new connection id", NewConnectionIdFrame{2, 1, cid, token},
       "18020104c1c2c3c40102030405060708090a0b0c0d0e0f10"},
      {"retire connection id", RetireConnectionIdFrame{3}, "1903"},
      {"path challenge", PathChallengeFrame{{1, 2, 3, 4, 5, 6, 7, 8}}, "1a0102030405060708"},
      {"path response", PathResponseFrame{{8, 7, 6, 5, 4, 3, 2, 1}}, "1b0807060504030201"},
      {"transport close", ConnectionCloseFrame{false, 0x0a, 0x08, data}, "1c0a080568656c6c6f"},
      {"application close", ConnectionCloseFrame{true, 0x101, 0, {}}, "1d410100"},
      {"handshake done", HandshakeDoneFrame{}, "1e"},
      {"datagram with length", DatagramFrame{data, false}, "310568656c6c6f"},
      {"datagram to the packet's end", DatagramFrame{data, true}, "3068656c6c6f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must outlive parsed, whose spans point into it.
    std::vector<uint8_t> wire;
    AppendFrame(wire, c.frame);
    EXPECT_EQ(ToHex(wire), c.encoding);
    auto parsed = ParseFrames(wire);
    ASSERT_TRUE(parsed) << parsed.error().text();
    // For the padding case this also shows that three bytes come back as one frame.
    ASSERT_EQ(parsed->size(), 1u);
    EXPECT_EQ((*parsed)[0].index(), c.frame.index());
    // The frame structs have no equality operator, so field values are compared by writing the
    // parsed frame again.
    std::vector<uint8_t> again;
    AppendFrame(again, (*parsed)[0]);
    EXPECT_EQ(ToHex(again), c.encoding);
  }
}

// Covers the lower edge as well: after 10 to 14, gap 8 gives 10 - 8 - 2 = 0, the smallest possible
// number. A gap of 9 would be refused.
TEST(QuicFrame, AckRangesDecodeFromGapsAndLengths) {
  // Largest 20, first range 2 (18-20), gap 2 -> next largest 14, length 4 (10-14), gap 8 ->
  // next largest 0, length 0.
  auto parsed = ParseFrames(Hex("021400020202040800"));
  ASSERT_TRUE(parsed) << parsed.error().text();
  // The payload was a temporary, which is fine here because an AckFrame owns its ranges.
  const auto& ack = std::get<AckFrame>((*parsed)[0]);
  ASSERT_EQ(ack.ranges.size(), 3u);
  EXPECT_EQ(ack.ranges[0].smallest, 18u);
  EXPECT_EQ(ack.ranges[0].largest, 20u);
  EXPECT_EQ(ack.ranges[1].smallest, 10u);
  EXPECT_EQ(ack.ranges[1].largest, 14u);
  EXPECT_EQ(ack.ranges[2].smallest, 0u);
  EXPECT_EQ(ack.ranges[2].largest, 0u);
}

// The bytes split into 01, 0000, 06000103, 1e and 0a0001ff. Both the CRYPTO and the STREAM frame
// carry a length, so another frame can follow them.
TEST(QuicFrame, PacketWithSeveralFramesReadsInOrder) {
  // Frames point into the payload, which must outlive them.
  const auto payload =
      Hex("01000006000103"
          "1e"
          "0a0001ff");
  auto parsed = ParseFrames(payload);
  ASSERT_TRUE(parsed) << parsed.error().text();
  // Five rather than six, as the two zero bytes form one PaddingFrame that ends at the non-zero
  // 06.
  ASSERT_EQ(parsed->size(), 5u);
  EXPECT_TRUE(std::holds_alternative<PingFrame>((*parsed)[0]));
  EXPECT_EQ(std::get<PaddingFrame>((*parsed)[1]).length, 2u);
  EXPECT_EQ(ToHex(std::get<CryptoFrame>((*parsed)[2]).data), "03");
  EXPECT_TRUE(std::holds_alternative<HandshakeDoneFrame>((*parsed)[3]));
  EXPECT_EQ(ToHex(std::get<StreamFrame>((*parsed)[4]).data), "ff");
  EXPECT_FALSE(IsAckEliciting((*parsed)[1]));
  EXPECT_TRUE(IsAckEliciting((*parsed)[0]));
}

// Each payload holds a single fault, so a case that starts to pass points at one check in the
// reader.
TEST(QuicFrame, MalformedFramesAreEncodingErrors) {
  struct Case {
    const char* name;
    // Some cases traced: "ack gap below zero" has a first range of 5 to 10 and gap 5, and 5 is
    // less than 5 + 2. "ack range count beyond the payload" claims 0xffffff more ranges with no
    // bytes left, and is refused before the loop. The connection id of 21 bytes is followed by
    // enough bytes for a token, so its length is what fails, not a short payload.
    const char* payload;
  } cases[] = {
      {"unknown type", "21"},
      {"truncated type varint", "40"},
      {"ack first range above largest", "0205000006"},
      {"ack gap below zero", "020a000105050000"},
      {"ack range count beyond the payload", "020a0080ffffff00"},
      {"ack missing ECN counts", "030a00000001"},
      {"crypto data past the end", "06000568656c"},
      {"crypto beyond 2^62 - 1", "06ffffffffffffffff0101"},
      {"empty new token", "0700"},
      {"stream beyond 2^62 - 1", "0e00ffffffffffffffff0101"},
      {"stream length past the end", "0a000568"},
      {"max streams above 2^60", "12d000000000000001"},
      {"streams blocked above 2^60", "17d000000000000001"},
      {"new connection id of length 0", "18010000000102030405060708090a0b0c0d0e0f10"},
      {"new connection id of length 21",
       "18010015000102030405060708090a0b0c0d0e0f10111213141500"
       "0102030405060708090a0b0c0d0e0f10"},
      {"retire prior to above sequence", "18010204c1c2c3c40102030405060708090a0b0c0d0e0f10"},
      {"path challenge short", "1a01020304050607"},
      {"close reason past the end", "1c0a0005ff"},
      {"datagram length past the end", "3105ff"},
  };
  for (const Case& c : cases) {
    auto parsed = ParseFrames(Hex(c.payload));
    // error() is only read once the parse is known to have failed; an accepted payload ends the
    // test here, under its case name.
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_EQ(parsed.error(), ErrFrameEncoding) << c.name;
    // Beyond the error value, checks that it maps to the matching transport error code.
    EXPECT_EQ(CodeOf(parsed.error()), TransportErrorCode::kFrameEncodingError) << c.name;
  }
}

}  // namespace
}  // namespace tarsel::transport::quic

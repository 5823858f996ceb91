// The byte-stream halves under the orders in which a lossy path delivers and loses pieces.
#include <gtest/gtest.h>

#include "transport/quic/receive_buffer.h"
#include "transport/quic/send_buffer.h"

namespace tarsel::transport::quic {
namespace {

// Byte i holds (offset + i) modulo 256, so a value tells which offset it came from: Piece(250, 10)
// gives 250 to 255, then 0 to 3.
std::vector<uint8_t> Piece(uint64_t offset, size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<uint8_t>(offset + i);
  return v;
}

struct Insert {
  uint64_t offset;
  size_t length;
  bool fin;
  // True when Insert is expected to return no error.
  bool ok;
};

struct ReassemblyCase {
  const char* name;
  std::vector<Insert> inserts;
  size_t readable;  // in-order bytes at the end
  bool finished;
};

class ReceiveBufferReassembly : public ::testing::TestWithParam<ReassemblyCase> {};

TEST_P(ReceiveBufferReassembly, ReadsInOrderAndEnforcesTheFinalSize) {
  ReceiveBuffer buffer;
  for (const Insert& in : GetParam().inserts) {
    const auto data = Piece(in.offset, in.length);
    // A refused insert does not end the case: the checks after the loop also show that the refusal
    // left the buffered bytes and the final size as they were.
    EXPECT_EQ(!buffer.Insert(in.offset, data, in.fin), in.ok)
        << "insert at " << in.offset << " of " << in.length;
  }
  EXPECT_EQ(buffer.Readable(), GetParam().readable);
  // Ten spare bytes let a Read that returns too much show up in n instead of being cut off at the
  // expected size.
  std::vector<uint8_t> out(GetParam().readable + 10);
  const size_t n = buffer.Read(out);
  ASSERT_EQ(n, GetParam().readable);
  for (size_t i = 0; i < n; ++i)
    ASSERT_EQ(out[i], static_cast<uint8_t>(i)) << "byte " << i;
  // Checked after the read, because a stream counts as finished here once its bytes up to the
  // final size have been taken out.
  EXPECT_EQ(buffer.Finished(), GetParam().finished);
}

// Inserts are {offset, length, fin, ok}. The overlaps cover 5-14, 0-7, 3-22 and 0-22, which makes
// 23 distinct bytes. In the gap case 5-9 are missing, so 10-14 stay unreadable. With a final size
// of 10, data reaching 15 or a second final size of 8 is refused; a final size of 5 after 10
// received bytes is refused too, and that stream stays unfinished.
INSTANTIATE_TEST_SUITE_P(
    Orders, ReceiveBufferReassembly,
    ::testing::Values(
        ReassemblyCase{"Reversed",
                       {{20, 10, true, true}, {10, 10, false, true}, {0, 10, false, true}},
                       30,
                       true},
        ReassemblyCase{
            "OverlapsAndRepeats",
            {{5, 10, false, true}, {0, 8, false, true}, {3, 20, false, true}, {0, 23, false, true}},
            23,
            false},
        ReassemblyCase{"GapKeepsLaterBytes", {{0, 5, false, true}, {10, 5, false, true}}, 5, false},
        ReassemblyCase{
            "DataBeyondFinalSize", {{0, 10, true, true}, {5, 10, false, false}}, 10, true},
        ReassemblyCase{
            "SecondFinalSizeDiffers", {{0, 10, true, true}, {0, 8, true, false}}, 10, true},
        ReassemblyCase{
            "FinalSizeBelowReceived", {{0, 10, false, true}, {0, 5, true, false}}, 10, false},
        ReassemblyCase{"EmptyFinAtEnd", {{0, 10, false, true}, {10, 0, true, true}}, 10, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Drains every chunk SendBuffer offers, as one packet each.
struct Sent {
  uint64_t offset;
  size_t length;
  bool fin;
};
std::vector<Sent> SendAll(SendBuffer& b, size_t chunk) {
  std::vector<Sent> out;
  // Next hands a chunk out as sent, so the loop ends once nothing is left to send.
  while (auto c = b.Next(chunk))
    out.push_back({c->offset, c->data.size(), c->fin});
  return out;
}

TEST(SendBufferRecovery, LostRangesGoOutAgainBeforeNewBytes) {
  SendBuffer b;
  const auto data = Piece(0, 100);
  b.Write(std::span(data).first(60));
  auto first = SendAll(b, 25);  // 0-24, 25-49, 50-59
  ASSERT_EQ(first.size(), 3u);
  b.Write(std::span(data).subspan(60));
  b.Finish();
  b.OnLost(first[1].offset, first[1].length, false);
  auto next = b.Next(100);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->offset, 25u);
  // Next may return 100 bytes but stops at 25: the lost range 25-49 is not joined with the new
  // bytes that start at 60.
  EXPECT_EQ(next->data.size(), 25u);
  EXPECT_EQ(next->data[0], 25);
  next = b.Next(100);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->offset, 60u);
  EXPECT_TRUE(next->fin);
}

TEST(SendBufferRecovery, LostFinalSizeIsSentAgainEvenWhenItsDataArrived) {
  SendBuffer b;
  const auto data = Piece(0, 10);
  b.Write(data);
  b.Finish();
  auto sent = SendAll(b, 100);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(sent[0].fin);
  // The same bytes went out again in another packet that arrived; the one with the fin did not.
  b.OnAcked(0, 10, false);
  // Bytes 0-9 are already acknowledged, so this loss leaves just the fin to repeat, as an empty
  // chunk at offset 10.
  b.OnLost(0, 10, true);
  auto again = b.Next(100);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->fin);
  EXPECT_EQ(again->offset, 10u);
  EXPECT_TRUE(again->data.empty());
  b.OnAcked(again->offset, 0, true);
  EXPECT_TRUE(b.AllAcked());
}

TEST(SendBufferRecovery, RangesLostAfterTheAcknowledgedPrefixWentComeFromTheRightBytes) {
  // A lost range whose acknowledged prefix is a third of the buffer (kept in place), then two
  // thirds (moved out).
  for (const uint64_t lost_at : {100'000u, 200'000u}) {
    SCOPED_TRACE(lost_at);
    SendBuffer b;
    const auto data = Piece(0, 300'000);
    b.Write(data);
    const auto sent = SendAll(b, 1000);
    for (const auto& s : sent)
      if (s.offset < lost_at) b.OnAcked(s.offset, s.length, s.fin);
    // Held counts from the end of the acknowledged prefix: 200,000 bytes in the first round,
    // 100,000 in the second.
    EXPECT_EQ(b.Held(), 300'000 - lost_at);
    b.OnLost(lost_at, 1000, false);
    auto again = b.Next(1000);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->offset, lost_at);
    // The pattern repeats every 256 bytes, and the two offsets start at values 160 and 64, so
    // bytes taken from the front of the buffer would not match.
    EXPECT_TRUE(std::equal(again->data.begin(), again->data.end(),
                           data.begin() + static_cast<ptrdiff_t>(lost_at)));
    // The lost range is acknowledged here along with the rest, which must release the last held
    // byte. Written is a running total and does not shrink.
    for (const auto& s : sent)
      if (s.offset >= lost_at) b.OnAcked(s.offset, s.length, s.fin);
    EXPECT_EQ(b.Held(), 0u);
    EXPECT_EQ(b.Written(), 300'000u);
  }
}

TEST(SendBufferRecovery, FlowControlLimitHoldsNewBytesButNotRetransmissions) {
  SendBuffer b;
  const auto data = Piece(0, 50);
  b.Write(data);
  auto sent = SendAll(b, 10);  // no limit: 5 chunks
  ASSERT_EQ(sent.size(), 5u);
  b.Write(data);
  b.OnLost(10, 10, false);
  EXPECT_TRUE(b.HasPending(50));
  auto retry = b.Next(100, 50);
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->offset, 10u);
  // The limit is a stream offset, not a count. New bytes begin at offset 50, so a limit of 50
  // admits none of them, while the lost range 10-19 lay below it. Raising it to 70 lets out 50-69,
  // 20 bytes although 100 were asked for.
  EXPECT_FALSE(b.HasPending(50));
  EXPECT_FALSE(b.Next(100, 50));
  auto more = b.Next(100, 70);
  ASSERT_TRUE(more);
  EXPECT_EQ(more->offset, 50u);
  EXPECT_EQ(more->data.size(), 20u);
}

}  // namespace
}  // namespace tarsel::transport::quic

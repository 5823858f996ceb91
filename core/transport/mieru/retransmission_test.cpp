// Retransmission and reordering on a clock of the test's own: the timeout the round trips give,
// its backoff and its end, which segments go again and when, when the peer counts as gone, and
// how a receiver sorts early, repeated and out-of-room segments.
#include <gtest/gtest.h>

#include "transport/mieru/receive_order.h"
#include "transport/mieru/retransmission.h"

namespace tarsel::transport::mieru {
namespace {

using std::chrono::milliseconds;

Metadata Sequence(uint32_t n) {
  Metadata m;
  m.sequence = n;
  return m;
}

TEST(MieruRetransmission, TheTimeoutFollowsTheRoundTripsAndBacksOff) {
  RtoEstimator rto;
  EXPECT_EQ(rto.Rto(), RtoEstimator::kInitial);
  // First sample: srtt 100, rttvar 50, timeout 100 + 4 * 50.
  rto.Sample(milliseconds(100));
  EXPECT_EQ(rto.Rto(), milliseconds(300));
  // Steady 100 ms round trips bring the variation down to the floor.
  for (int i = 0; i < 40; ++i)
    rto.Sample(milliseconds(100));
  EXPECT_EQ(rto.Rto(), RtoEstimator::kMin);
  rto.Backoff();
  EXPECT_EQ(rto.Rto(), 2 * RtoEstimator::kMin);
  for (int i = 0; i < 10; ++i)
    rto.Backoff();
  EXPECT_EQ(rto.Rto(), RtoEstimator::kMax);
  rto.EndBackoff();
  EXPECT_EQ(rto.Rto(), RtoEstimator::kMin);
  // A slow path lifts it, up to the cap.
  rto.Sample(milliseconds(60000));
  EXPECT_EQ(rto.Rto(), RtoEstimator::kMax);
}

TEST(MieruRetransmission, UnacknowledgedSegmentsGoAgainOnceTheirTimeoutRunsOut) {
  const RetransmitClock::time_point t0{};
  RetransmitQueue q;
  EXPECT_FALSE(q.Deadline());
  for (uint32_t i = 0; i < 4; ++i)
    q.Sent(Sequence(i), {static_cast<uint8_t>(i)}, t0 + milliseconds(10 * i));
  ASSERT_TRUE(q.Deadline());
  EXPECT_EQ(*q.Deadline(), t0 + RtoEstimator::kInitial);
  // Nothing is due before the timeout.
  EXPECT_TRUE(q.Expire(t0 + milliseconds(399)).resend.empty());

  // The peer took 0 and 1 after 100 ms: the newest taken (1, sent at 10 ms) gives a 90 ms
  // round trip.
  q.Acknowledge(2, t0 + milliseconds(100));
  EXPECT_EQ(q.Size(), 2u);
  EXPECT_EQ(q.Rto().Rto(), milliseconds(270));
  // 2 (sent at 20 ms) and 3 (30 ms) are due at 290 and 300 ms.
  EXPECT_EQ(*q.Deadline(), t0 + milliseconds(290));
  auto e = q.Expire(t0 + milliseconds(295));
  ASSERT_EQ(e.resend.size(), 1u);
  EXPECT_EQ(e.resend[0]->metadata.sequence, 2u);
  EXPECT_EQ(e.resend[0]->payload, std::vector<uint8_t>{2});
  EXPECT_FALSE(e.peer_gone);
  // Backed off to 540 ms; 3 is still due from its first send.
  EXPECT_EQ(q.Rto().Rto(), milliseconds(540));
  EXPECT_EQ(*q.Deadline(), t0 + milliseconds(30 + 540));
  // 3's time has come; 2 went again only at 295 ms, but it is the oldest: it goes too, or a
  // lost second send would wait behind every later expiry's backoff.
  e = q.Expire(t0 + milliseconds(570));
  ASSERT_EQ(e.resend.size(), 2u);
  EXPECT_EQ(e.resend[0]->metadata.sequence, 2u);
  EXPECT_EQ(e.resend[1]->metadata.sequence, 3u);

  // The answer to a segment sent twice gives no sample, but ends the backoff.
  q.Acknowledge(3, t0 + milliseconds(700));
  EXPECT_EQ(q.Rto().Rto(), milliseconds(270));
  EXPECT_EQ(q.Size(), 1u);
  // An old acknowledgement changes nothing.
  q.Acknowledge(1, t0 + milliseconds(710));
  EXPECT_EQ(q.Size(), 1u);
  q.Acknowledge(4, t0 + milliseconds(720));
  EXPECT_TRUE(q.Empty());
  EXPECT_FALSE(q.Deadline());
}

TEST(MieruRetransmission, TenSilentExpiriesMeanThePeerIsGone) {
  RetransmitClock::time_point now{};
  RetransmitQueue q;
  q.Sent(Sequence(0), {}, now);
  q.Sent(Sequence(1), {}, now);
  auto expire_all = [&](int times) {
    for (int i = 0; i < times; ++i) {
      now = *q.Deadline();
      auto e = q.Expire(now);
      EXPECT_FALSE(e.peer_gone) << "expiry " << i;
      EXPECT_EQ(e.resend.size(), 2u);
    }
  };
  expire_all(RetransmitQueue::kMaxExpiries - 1);
  // A word from the peer, even one that takes nothing, starts the count again.
  q.Acknowledge(0, now);
  expire_all(RetransmitQueue::kMaxExpiries);
  now = *q.Deadline();
  EXPECT_TRUE(q.Expire(now).peer_gone);
}

// Acknowledgements that take nothing tell of a hole: the third sends the oldest segment again at
// once. Data segments (which carry the same fields) count for nothing, and neither does an
// acknowledgement once the hole is filled. An answer covering a segment sent again gives no
// round-trip sample, even for the segments behind it that went once.
TEST(MieruRetransmission, ThreeEmptyAcknowledgementsSendTheOldestAgain) {
  RetransmitClock::time_point now{};
  RetransmitQueue q;
  for (uint32_t i = 0; i < 6; ++i)
    q.Sent(Sequence(i), {static_cast<uint8_t>(i)}, now);
  now += milliseconds(50);
  EXPECT_EQ(q.Acknowledge(1, now, true), nullptr);  // takes 0: a sample of 50 ms
  const auto rto = q.Rto().Rto();
  EXPECT_EQ(q.Acknowledge(1, now, true), nullptr);
  EXPECT_EQ(q.Acknowledge(1, now, false), nullptr);
  EXPECT_EQ(q.Acknowledge(1, now, true), nullptr);
  now += milliseconds(5);
  RetransmitQueue::Entry* again = q.Acknowledge(1, now, true);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->metadata.sequence, 1u);
  EXPECT_EQ(again->sends, 2);
  EXPECT_EQ(again->sent, now);
  EXPECT_EQ(q.Acknowledge(1, now, true), nullptr) << "only the third one";
  // The hole is filled: 1 to 4 are taken, after a wait that was no round trip.
  now += milliseconds(900);
  EXPECT_EQ(q.Acknowledge(5, now, true), nullptr);
  EXPECT_EQ(q.Rto().Rto(), rto);
  EXPECT_EQ(q.Size(), 1u);
}

TEST(MieruRetransmission, OneExpirySendsABatchAtMost) {
  const RetransmitClock::time_point t0{};
  RetransmitQueue q;
  for (uint32_t i = 0; i < 40; ++i)
    q.Sent(Sequence(i), {}, t0);
  auto e = q.Expire(t0 + RtoEstimator::kInitial);
  ASSERT_EQ(e.resend.size(), RetransmitQueue::kResendBatch);
  EXPECT_EQ(e.resend.back()->metadata.sequence, RetransmitQueue::kResendBatch - 1);
  // The rest wait for the backed-off timeout from their first send.
  EXPECT_EQ(*q.Deadline(), t0 + q.Rto().Rto());
}

TEST(MieruReceiveOrder, SegmentsComeBackInOrder) {
  using O = ReceiveOrder::Outcome;
  struct Step {
    uint32_t sequence;
    size_t room;
    O outcome;
    std::vector<uint8_t> ready;  // the first byte of each payload made ready
    uint32_t next;
  };
  // Payload of segment n: {n}.
  const std::vector<Step> steps = {
      {0, 8, O::kInOrder, {0}, 1},
      {2, 8, O::kEarly, {}, 1},
      {2, 8, O::kRepeat, {}, 1},
      {4, 8, O::kEarly, {}, 1},
      {0, 8, O::kRepeat, {}, 1},
      {9, 8, O::kBeyondRoom, {}, 1},
      {1, 8, O::kInOrder, {1, 2}, 3},
      {3, 8, O::kInOrder, {3, 4}, 5},
      // With no room even the next one waits for the sender to try again.
      {5, 0, O::kBeyondRoom, {}, 5},
      {5, 1, O::kInOrder, {5}, 6},
  };
  ReceiveOrder order;
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    const Step& s = steps[i];
    std::vector<std::vector<uint8_t>> ready;
    EXPECT_EQ(order.Take(s.sequence, {static_cast<uint8_t>(s.sequence)}, s.room, ready), s.outcome);
    std::vector<uint8_t> firsts;
    for (const auto& p : ready)
      firsts.push_back(p.at(0));
    EXPECT_EQ(firsts, s.ready);
    EXPECT_EQ(order.Next(), s.next);
  }
  EXPECT_EQ(order.Early(), 0u);
}

}  // namespace
}  // namespace tarsel::transport::mieru

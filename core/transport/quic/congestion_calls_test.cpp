// The order in which a connection calls its congestion controller, recorded on a lossy
// transfer between own client and own server.
#include <gtest/gtest.h>

#include "transport/quic/congestion.h"
#include "transport/quic/connection_pair_for_test.h"

namespace tarsel::transport::quic {
namespace {

// Passes every call on to NewReno and writes it down.
class RecordingController final : public CongestionController {
 public:
  struct Call {
    explicit Call(std::string n, int64_t pn = -1, uint64_t b = 0, uint64_t flight = 0,
                  bool retx = false)
        : name(std::move(n)),
          packet_number(pn),
          bytes(b),
          in_flight(flight),
          retransmittable(retx) {}
    std::string name;
    int64_t packet_number;
    uint64_t bytes;
    uint64_t in_flight;
    bool retransmittable;
    std::vector<int64_t> acked{};
    size_t lost = 0;
  };
  explicit RecordingController(std::vector<Call>* calls)
      : inner_(1280, kDefaultWindowPackets * 1280, kMaxWindowPackets), calls_(calls) {}

  bool CanSend(uint64_t in_flight) const override { return inner_.CanSend(in_flight); }
  uint64_t GetCongestionWindow() const override { return inner_.GetCongestionWindow(); }
  bool HasPacingBudget(Clock::time_point now) const override { return inner_.HasPacingBudget(now); }
  bool InRecovery() const override { return inner_.InRecovery(); }
  bool InSlowStart() const override { return inner_.InSlowStart(); }
  void MaybeExitSlowStart() override { calls_->emplace_back("MaybeExitSlowStart"); }
  void OnCongestionEvent(int64_t pn, uint64_t lost, uint64_t prior) override {
    calls_->emplace_back("OnCongestionEvent", pn, lost);
    inner_.OnCongestionEvent(pn, lost, prior);
  }
  void OnCongestionEventEx(uint64_t, Clock::time_point, const std::vector<AckedPacketInfo>& acked,
                           const std::vector<LostPacketInfo>& lost) override {
    Call c("OnCongestionEventEx");
    for (const auto& a : acked)
      c.acked.push_back(a.packet_number);
    c.lost = lost.size();
    calls_->push_back(c);
  }
  void OnPacketAcked(int64_t pn, uint64_t bytes, uint64_t prior, Clock::time_point t) override {
    calls_->emplace_back("OnPacketAcked", pn, bytes);
    inner_.OnPacketAcked(pn, bytes, prior, t);
  }
  void OnPacketSent(Clock::time_point t, uint64_t in_flight, int64_t pn, uint64_t bytes,
                    bool retransmittable) override {
    calls_->emplace_back("OnPacketSent", pn, bytes, in_flight, retransmittable);
    inner_.OnPacketSent(t, in_flight, pn, bytes, retransmittable);
  }
  void OnRetransmissionTimeout(bool) override { calls_->emplace_back("OnRetransmissionTimeout"); }
  void SetMaxDatagramSize(uint64_t bytes) override { inner_.SetMaxDatagramSize(bytes); }
  void SetRTTStatsProvider(const RttStats* stats) override {
    calls_->emplace_back("SetRTTStatsProvider");
    inner_.SetRTTStatsProvider(stats);
  }
  Clock::time_point TimeUntilSend(uint64_t in_flight) const override {
    return inner_.TimeUntilSend(in_flight);
  }

 private:
  NewReno inner_;
  std::vector<Call>* calls_;
};

TEST(CongestionControllerCalls, FollowTheContractOnALossyTransfer) {
  ConnectionPair pair({}, {}, [](size_t n, bool to_server) { return !to_server && n % 9 == 4; });
  ASSERT_TRUE(pair.RunUntil([&] { return pair.client()->HandshakeDone(); }));
  std::vector<RecordingController::Call> calls;
  ASSERT_TRUE(pair.server());
  pair.server()->SetCongestionController(std::make_unique<RecordingController>(&calls));

  auto id = pair.client()->OpenStream(true);
  ASSERT_TRUE(id);
  ASSERT_FALSE(pair.client()->StreamWrite(*id, {}, true));
  bool answered = false, done = false;
  const std::vector<uint8_t> body(400000, 0x5a);
  ASSERT_TRUE(pair.RunUntil([&] {
    if (!answered && pair.server()) {
      for (uint64_t sid : pair.server()->TakeReadableStreams()) {
        if (sid != *id) continue;
        answered = true;
        EXPECT_FALSE(pair.server()->StreamWrite(sid, body, true));
      }
    }
    for (uint64_t cid : pair.client()->TakeReadableStreams()) {
      uint8_t buf[8192];
      bool fin = false;
      while (auto n = pair.client()->StreamRead(cid, buf, &fin)) {
        if (*n == 0) break;
      }
      done = done || fin;
    }
    return done;
  }));

  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().name, "SetRTTStatsProvider");
  size_t lost_events = 0, lost_in_batches = 0, slow_start_checks = 0;
  std::vector<int64_t> acked_since_batch;
  for (size_t i = 1; i < calls.size(); ++i) {
    const auto& c = calls[i];
    EXPECT_NE(c.name, "SetRTTStatsProvider") << "call " << i;
    EXPECT_NE(c.name, "OnRetransmissionTimeout") << "call " << i;
    if (c.name == "OnPacketSent" && c.retransmittable) {
      EXPECT_GE(c.in_flight, c.bytes);
    }
    if (c.name == "OnPacketAcked") acked_since_batch.push_back(c.packet_number);
    // Acknowledgements are closed by their batch before anything is sent again.
    if (c.name == "OnPacketSent") {
      EXPECT_TRUE(acked_since_batch.empty()) << "call " << i;
    }
    if (c.name == "OnCongestionEventEx") {
      EXPECT_EQ(c.acked, acked_since_batch) << "call " << i;
      acked_since_batch.clear();
      lost_in_batches += c.lost;
    }
    if (c.name == "OnCongestionEvent") {
      ++lost_events;
      // Losses an acknowledgement frame reveals come before its acknowledgements, so that
      // those fall inside the recovery the cut starts and do not grow the reduced window.
      EXPECT_TRUE(acked_since_batch.empty()) << "call " << i;
    }
    if (c.name == "MaybeExitSlowStart") ++slow_start_checks;
  }
  EXPECT_GT(slow_start_checks, 0u);
  EXPECT_GT(lost_events, 0u);
  EXPECT_GT(lost_in_batches, 0u);
  EXPECT_LE(lost_in_batches, lost_events);
}

}  // namespace
}  // namespace tarsel::transport::quic

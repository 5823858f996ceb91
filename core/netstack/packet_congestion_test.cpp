// The segment-to-packet mapping behind BBR on TCP: which packets a controller is told were sent,
// acknowledged and lost for a table of sendings and acknowledgements, and what it is told of
// the bytes in flight.
#include "netstack/packet_congestion.h"

#include <gtest/gtest.h>

#include <string>

#include "netstack/sack_scoreboard.h"

namespace tarsel::netstack::packet_congestion_test {
namespace {

namespace cc = congestion;
using namespace std::chrono_literals;

constexpr uint32_t kMss = 1000;
constexpr uint32_t kBase = 4'294'960'000u;  // the sequence numbers wrap during the cases

// Writes down what the adapter reports: "s3/1000" a packet sent, "a0 a1 l2" acknowledged and lost
// ones of one report.
class RecordingSender : public cc::CongestionController {
 public:
  explicit RecordingSender(std::string* log) : log_(log) {}
  bool CanSend(uint64_t) const override { return true; }
  uint64_t GetCongestionWindow() const override { return 100 * kMss; }
  bool HasPacingBudget(cc::Clock::time_point) const override { return true; }
  bool InRecovery() const override { return false; }
  bool InSlowStart() const override { return false; }
  void MaybeExitSlowStart() override {}
  void OnCongestionEvent(int64_t, uint64_t, uint64_t) override {}
  void OnCongestionEventEx(uint64_t prior, cc::Clock::time_point,
                           const std::vector<cc::AckedPacketInfo>& acked,
                           const std::vector<cc::LostPacketInfo>& lost) override {
    *log_ += "[" + std::to_string(prior / kMss);
    for (const auto& a : acked)
      *log_ += " a" + std::to_string(a.packet_number);
    for (const auto& l : lost)
      *log_ += " l" + std::to_string(l.packet_number);
    *log_ += "] ";
  }
  void OnPacketAcked(int64_t, uint64_t, uint64_t, cc::Clock::time_point) override {}
  void OnPacketSent(cc::Clock::time_point, uint64_t, int64_t number, uint64_t bytes,
                    bool retransmittable) override {
    *log_ += (retransmittable ? "s" : "r") + std::to_string(number) +
             (bytes == kMss ? "" : "/" + std::to_string(bytes)) + " ";
  }
  void OnRetransmissionTimeout(bool) override {}
  void SetMaxDatagramSize(uint64_t) override {}
  void SetRTTStatsProvider(const cc::RttStats*) override {}
  cc::Clock::time_point TimeUntilSend(uint64_t) const override { return {}; }

 private:
  std::string* log_;
};

// Steps in segments of kMss from kBase: send [from, to) (or `bytes` from `from`, in one
// packet), acknowledge through `to` with SACKed [from, to) ranges, or a timeout.
struct Step {
  enum Kind { kSend, kAck, kTimeout } kind;
  int from = 0, to = 0;
  std::vector<std::pair<int, int>> sacked = {};
  uint32_t bytes = 0;
};

uint32_t Seq(int segment) {
  return kBase + static_cast<uint32_t>(segment) * kMss;
}

TEST(PacketCongestion, ReportsSegmentsAsPackets) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* log;
  } cases[] = {
      {"a cumulative acknowledgement",
       {{Step::kSend, 0, 3}, {Step::kAck, 0, 2}},
       "s0 s1 s2 [3 a0 a1] "},
      {"one offloaded packet counts as its segments, a short tail too",
       {{Step::kSend, 0, 3, {}, 2500}, {Step::kAck, 0, 2}, {Step::kTimeout}},
       "s0 s1 s2/500 [2 a0 a1] [0 l2] "},
      {"SACKed segments are acknowledged, the hole is lost once three ranges lie above it",
       {{Step::kSend, 0, 8},
        {Step::kAck, 0, 0, {{1, 2}}},
        {Step::kAck, 0, 0, {{1, 2}, {3, 4}}},
        {Step::kAck, 0, 0, {{1, 2}, {3, 4}, {5, 6}}}},
       "s0 s1 s2 s3 s4 s5 s6 s7 [8 a1] [7 a3] [6 a5 l0] "},
      {"bytes sent again make their packet lost; the new one gives no sample",
       {{Step::kSend, 0, 3}, {Step::kSend, 1, 2}, {Step::kAck, 0, 3}},
       "s0 s1 s2 [3 l1] r3 [3 a0 a2 a3] "},
      {"a timeout loses everything in flight",
       {{Step::kSend, 0, 3}, {Step::kAck, 0, 1}, {Step::kTimeout}},
       "s0 s1 s2 [3 a0] [2 l1 l2] "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string log;
    RecordingSender sender(&log);
    PacketCongestion adapter(
        sender, [](auto) { return int64_t{0}; }, kMss);
    const auto now = cc::Clock::time_point{} + 1h;
    SackScoreboard board;
    int sent_to = 0;
    for (const Step& step : c.steps) {
      if (step.kind == Step::kSend) {
        const uint32_t length = step.bytes ? step.bytes : (step.to - step.from) * kMss;
        adapter.OnSegmentSent(Seq(step.from), length, now);
        sent_to = std::max(sent_to, step.to);
      } else if (step.kind == Step::kAck) {
        std::vector<SackBlock> blocks;
        for (const auto& [first, past] : step.sacked)
          blocks.push_back({Seq(first), Seq(past)});
        board.Update(Seq(step.to), Seq(sent_to), blocks);
        adapter.OnAcknowledgement(Seq(step.to), board, board.LostBelow(Seq(step.to), kMss), now);
      } else {
        adapter.OnRetransmitTimeout();
      }
    }
    EXPECT_EQ(log, c.log);
  }
}

}  // namespace
}  // namespace tarsel::netstack::packet_congestion_test

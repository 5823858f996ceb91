// The sender's loss recovery driven by the peer's SACK blocks: for a table of ACK sequences,
// which segments one connection sends in answer to each, and that it never sends again a byte
// the peer SACKed (unless a timeout since has made the SACKs doubtful).
#include <gtest/gtest.h>

#include "netstack/ip_packet.h"
#include "netstack/tcp_connection.h"

namespace tarsel::netstack::tcp_sack_recovery_test {
namespace {

using namespace tcp_flag;

constexpr uint32_t kSegment = 1000;  // the MSS both sides use
constexpr uint32_t kOurIss = 70000;
constexpr uint32_t kPeerIss = 30000;

// A connection the peer opened, with SACK allowed and a 64 KiB window, sending segments of
// kSegment bytes numbered from 0; the ACKs it is fed are written in segment numbers too.
class SackSender {
 public:
  SackSender() {
    TcpSegment syn;
    syn.seq = kPeerIss;
    syn.flags = kSyn;
    syn.window = 65535;
    syn.mss = kSegment;
    syn.sack_permitted = true;
    TcpSettings settings;
    settings.mss = kSegment;
    const TcpEndpoints ends{boost::asio::ip::make_address("198.51.100.7"), 80,
                            boost::asio::ip::make_address("192.0.2.2"), 40000};
    conn_ = std::make_unique<TcpConnection>(
        ends, syn, settings, kOurIss,
        [this](std::vector<uint8_t> packet, uint16_t) { Record(packet); }, now_);
    Ack(0, {});
    sent_.clear();
  }

  void Write(int segments) {
    const std::vector<uint8_t> data(segments * kSegment, 'x');
    EXPECT_EQ(conn_->Write(data, now_), data.size());
  }
  // Acknowledges segments [0, through) and SACKs the [first, past) ranges.
  void Ack(int through, const std::vector<std::pair<int, int>>& sacked) {
    TcpSegment ack;
    ack.flags = kAck;
    ack.seq = kPeerIss + 1;
    ack.ack = Seq(through);
    ack.window = 65535;
    for (const auto& [first, past] : sacked) {
      ack.sack.push_back({Seq(first), Seq(past)});
      sacked_.emplace_back(first, past);
    }
    conn_->OnSegment(ack, now_);
  }
  // Lets the retransmission timer run out; the SACKs before no longer bind the sender.
  void Timeout() {
    ASSERT_TRUE(conn_->NextDeadline());
    now_ = *conn_->NextDeadline();
    conn_->OnTimer(now_);
    sacked_.clear();
  }
  // The data segments sent since the last call.
  std::vector<int> TakeSent() { return std::exchange(sent_, {}); }

 private:
  static uint32_t Seq(int segment) { return kOurIss + 1 + segment * kSegment; }

  void Record(const std::vector<uint8_t>& packet) {
    auto ip = ParseIpPacket(packet);
    ASSERT_TRUE(ip);
    auto tcp = ParseTcpSegment(*ip);
    ASSERT_TRUE(tcp);
    if (tcp->payload.empty()) return;
    const uint32_t offset = tcp->seq - Seq(0);
    EXPECT_EQ(offset % kSegment, 0u) << "a segment off the grid";
    EXPECT_EQ(tcp->payload.size(), kSegment) << "a segment not of one MSS";
    const int segment = static_cast<int>(offset / kSegment);
    for (const auto& [first, past] : sacked_)
      EXPECT_FALSE(segment >= first && segment < past) << "segment " << segment << " was SACKed";
    sent_.push_back(segment);
  }

  TcpConnection::Clock::time_point now_{};
  std::unique_ptr<TcpConnection> conn_;
  std::vector<int> sent_;
  std::vector<std::pair<int, int>> sacked_;
};

struct Step {
  int ack;                                  // segments acknowledged cumulatively
  std::vector<std::pair<int, int>> sacked;  // SACK blocks, [first, past) segments
  std::vector<int> sends;                   // the segments sent in answer
  bool timeout = false;                     // instead of an ACK: the timer runs out
};

std::vector<int> Range(int first, int past) {
  std::vector<int> out;
  for (int i = first; i < past; ++i)
    out.push_back(i);
  return out;
}

// The window is 10 segments when the first loss is found; CUBIC then leaves 7.
TEST(TcpSackRecovery, ResendsOnlyTheHolesAsTheBytesInFlightLeaveRoom) {
  struct Case {
    const char* name;
    int written;  // segments
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"one hole, found on the third duplicate",
       10,
       {{0, {{1, 2}}, {}},
        {0, {{1, 3}}, {}},
        {0, {{1, 4}}, {0}},
        {0, {{1, 10}}, {}},
        {10, {}, {}}}},
      {"three holes: each goes once the SACKed bytes above it make it lost, the last when "
       "nothing new waits",
       10,
       {{0, {{1, 2}}, {}},
        {0, {{3, 4}, {1, 2}}, {}},
        {0, {{5, 6}, {3, 4}, {1, 2}}, {0}},
        {0, {{5, 7}, {3, 4}, {1, 2}}, {2, 4}},
        {0, {{5, 10}, {3, 4}, {1, 2}}, {}},
        {2, {{3, 4}, {5, 10}}, {}},
        {4, {{5, 10}}, {}},
        {10, {}, {}}}},
      {"two holes in a row go at once",
       10,
       {{0, {{2, 3}}, {}}, {0, {{2, 4}}, {}}, {0, {{2, 5}}, {0, 1}}, {10, {}, {}}}},
      {"SACK shows the loss before three duplicates", 10, {{0, {{1, 5}}, {0}}, {10, {}, {}}}},
      {"a hole with little SACKed above goes when nothing new waits",
       10,
       {{0, {{1, 2}}, {}},
        {0, {{1, 3}}, {}},
        {0, {{1, 4}}, {0}},
        {0, {{1, 8}}, {}},
        {0, {{9, 10}, {1, 8}}, {8}},
        {10, {}, {}}}},
      {"new bytes go as SACKs drain the network, the window's worth after recovery",
       20,
       {{0, {{1, 2}}, {}},
        {0, {{1, 3}}, {}},
        {0, {{1, 4}}, {0}},
        {0, {{1, 5}}, {10}},
        {0, {{1, 6}}, {11}},
        {12, {}, Range(12, 19)}}},
      {"a lost last segment waits for the timer",
       10,
       {{0, {{1, 2}}, {}},
        {0, {{1, 3}}, {}},
        {0, {{1, 4}}, {0}},
        {0, {{1, 9}}, {}},
        {9, {}, {}},
        {0, {}, {9}, true},
        {10, {}, {}}}},
      {"after a timeout SACKed bytes are resent only if the peer no longer has them",
       10,
       {{0, {{1, 2}}, {}}, {0, {{1, 3}}, {}}, {0, {}, {0}, true}, {1, {}, {1, 2}}, {10, {}, {}}}},
      {"after a timeout bytes SACKed since are skipped, and they start no recovery: slow "
       "start goes on",
       20,
       {{0, {{2, 3}}, {}},
        {0, {{2, 4}}, {}},
        {0, {}, {0}, true},
        {1, {{2, 10}}, {1}},
        {10, {}, {10, 11, 12}}}},
      {"SACKs arriving late after a timeout start no second recovery",
       10,
       {{0, {{1, 2}}, {}},
        {0, {{1, 3}}, {}},
        {0, {{1, 4}}, {0}},
        {0, {}, {0}, true},
        {0, {{1, 5}}, {}},
        {0, {{1, 10}}, {}},
        {10, {}, {}}}},
      {"nor do late duplicates without SACK",
       10,
       {{0, {}, {}},
        {0, {}, {}},
        {0, {}, {0}},
        {0, {}, {0}, true},
        {0, {}, {}},
        {0, {}, {}},
        {0, {}, {}},
        {10, {}, {}}}},
      {"a peer that allows SACK but sends none gets NewReno's recovery",
       10,
       {{0, {}, {}}, {0, {}, {}}, {0, {}, {0}}, {5, {}, {5}}, {10, {}, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SackSender sender;
    sender.Write(c.written);
    EXPECT_EQ(sender.TakeSent(), Range(0, 10));
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1));
      const Step& step = c.steps[i];
      if (step.timeout)
        sender.Timeout();
      else
        sender.Ack(step.ack, step.sacked);
      EXPECT_EQ(sender.TakeSent(), step.sends);
    }
  }
}

}  // namespace
}  // namespace tarsel::netstack::tcp_sack_recovery_test

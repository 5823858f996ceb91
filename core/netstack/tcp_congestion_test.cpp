// Congestion control at work: two of our connections, one sending a bulk transfer to the other,
// across a simulated path in virtual time with a bottleneck link and its drop-tail queue. BBR and
// BBRv3 must fill the bottleneck like CUBIC does while keeping its queue far shorter; and BBR's
// pacing must hold segments back for the timer instead of sending a window at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <map>
#include <random>

#include "netstack/ip_packet.h"
#include "netstack/tcp_connection.h"

namespace tarsel::netstack::tcp_congestion_test {
namespace {

using namespace std::chrono_literals;
using Clock = TcpConnection::Clock;

constexpr uint16_t kMss = 1460;

const TcpEndpoints kServerEnds{boost::asio::ip::make_address("198.51.100.7"), 80,
                               boost::asio::ip::make_address("192.0.2.2"), 40000};
const TcpEndpoints kClientEnds{boost::asio::ip::make_address("192.0.2.2"), 40000,
                               boost::asio::ip::make_address("198.51.100.7"), 80};

struct Path {
  double rate = 1.25e6;  // bytes per second through the bottleneck
  Clock::duration one_way = 10ms;
  size_t queue_limit = 150'000;  // bytes the bottleneck holds
  double random_loss = 0;        // share of packets lost before the bottleneck
  // The receiver acknowledges this many segments at a time (as after receive offload), or what
  // it has when nothing more is on the way.
  int ack_every = 1;
};

struct Result {
  double rate = 0;                        // bytes per second delivered after the start-up
  double mean_queue = 0;                  // bytes queued at the bottleneck, averaged over arrivals
  uint64_t retransmitted = 0;             // bytes
  size_t largest_simultaneous_send = 0;   // data segments the sender emitted at one instant
  uint32_t smallest_window = UINT32_MAX;  // the sender's congestion window after the start-up
};

// Server (the sender, made from the client's SYN) -> bottleneck -> client (reads all at once);
// the client's ACKs come back after one delay, unqueued.
class Simulation {
 public:
  Simulation(CongestionControl control, const Path& path) : path_(path) {
    TcpSettings client_settings;
    client_settings.mss = kMss;
    client_settings.receive_buffer = 4u << 20;
    client_settings.initial_receive_buffer = 4u << 20;
    server_settings_.mss = kMss;
    server_settings_.congestion = control;
    server_settings_.send_buffer = 4u << 20;
    client_ = std::make_unique<TcpConnection>(
        kClientEnds, client_settings, 1000,
        [this](std::vector<uint8_t> p, uint16_t) { FromClient(std::move(p)); }, now_);
  }

  Result Run(Clock::duration length, Clock::duration warm_up) {
    const Clock::time_point start = now_;
    const Clock::time_point measure_from = start + warm_up;
    const Clock::time_point end = start + length;
    std::vector<uint8_t> chunk(64 * 1024, 'x');
    uint64_t delivered_at_measure = 0;
    bool measuring = false;
    Result result;
    double queue_sum = 0;
    uint64_t queue_samples = 0;
    while (now_ < end) {
      if (server_) {
        while (server_->CanWrite() && server_->WriteRoom() > 0)
          server_->Write(chunk, now_);
      }
      // The next event: a packet, or a connection's timer.
      Clock::time_point next = end;
      if (!to_client_.empty()) next = std::min(next, to_client_.begin()->first);
      if (!to_server_.empty()) next = std::min(next, to_server_.begin()->first);
      for (TcpConnection* c : {client_.get(), server_.get()})
        if (c && c->NextDeadline()) next = std::min(next, *c->NextDeadline());
      now_ = std::max(now_, next);
      if (!measuring && now_ >= measure_from) {
        measuring = true;
        delivered_at_measure = delivered_;
      }
      sent_now_ = 0;
      if (!to_client_.empty() && to_client_.begin()->first <= now_) {
        auto packet = std::move(to_client_.begin()->second);
        queued_ -= packet.size();
        to_client_.erase(to_client_.begin());
        Deliver(*client_, packet);
        if (++unacknowledged_ >= path_.ack_every || to_client_.empty()) {
          client_->FlushAck();
          unacknowledged_ = 0;
        }
        std::vector<uint8_t> sink(1 << 20);
        while (size_t n = client_->Read(sink))
          delivered_ += n;
      } else if (!to_server_.empty() && to_server_.begin()->first <= now_) {
        auto packet = std::move(to_server_.begin()->second);
        to_server_.erase(to_server_.begin());
        if (server_)
          Deliver(*server_, packet);
        else
          Accept(packet);
      } else {
        for (TcpConnection* c : {client_.get(), server_.get()})
          if (c && c->NextDeadline() && *c->NextDeadline() <= now_) c->OnTimer(now_);
      }
      if (measuring) {
        queue_sum += static_cast<double>(queued_);
        ++queue_samples;
        result.largest_simultaneous_send = std::max(result.largest_simultaneous_send, sent_now_);
        if (server_)
          result.smallest_window = std::min(result.smallest_window, server_->CongestionWindow());
      }
    }
    const double seconds = std::chrono::duration<double>(end - measure_from).count();
    result.rate = static_cast<double>(delivered_ - delivered_at_measure) / seconds;
    result.mean_queue = queue_samples ? queue_sum / static_cast<double>(queue_samples) : 0;
    result.retransmitted = server_ ? server_->RetransmittedBytes() : 0;
    return result;
  }

 private:
  void Deliver(TcpConnection& conn, const std::vector<uint8_t>& packet) {
    auto ip = ParseIpPacket(packet);
    ASSERT_TRUE(ip);
    auto tcp = ParseTcpSegment(*ip);
    ASSERT_TRUE(tcp);
    conn.OnSegment(*tcp, now_);
  }

  void Accept(const std::vector<uint8_t>& packet) {
    auto ip = ParseIpPacket(packet);
    ASSERT_TRUE(ip);
    auto syn = ParseTcpSegment(*ip);
    ASSERT_TRUE(syn);
    server_ = std::make_unique<TcpConnection>(
        kServerEnds, *syn, server_settings_, 5000,
        [this](std::vector<uint8_t> p, uint16_t) { FromServer(std::move(p)); }, now_);
  }

  void FromClient(std::vector<uint8_t> packet) {
    to_server_.emplace(Later(now_ + path_.one_way, to_server_), std::move(packet));
  }

  // Through the bottleneck: dropped when its queue is full, else out after the packets before it.
  void FromServer(std::vector<uint8_t> packet) {
    if (packet.size() > 60) ++sent_now_;
    if (path_.random_loss > 0 &&
        std::uniform_real_distribution<>(0, 1)(random_) < path_.random_loss)
      return;
    if (queued_ + packet.size() > path_.queue_limit) return;
    const auto serialisation = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(packet.size()) / path_.rate));
    link_free_ = std::max(link_free_, now_) + serialisation;
    queued_ += packet.size();
    to_client_.emplace(Later(link_free_ + path_.one_way, to_client_), std::move(packet));
  }

  // Packets that would arrive at the same instant keep their order.
  static Clock::time_point Later(Clock::time_point at,
                                 const std::multimap<Clock::time_point, std::vector<uint8_t>>& q) {
    if (!q.empty()) at = std::max(at, std::prev(q.end())->first);
    return at;
  }

  Path path_;
  TcpSettings server_settings_;
  Clock::time_point now_ = Clock::time_point{} + 1h;
  std::unique_ptr<TcpConnection> client_;
  std::unique_ptr<TcpConnection> server_;
  std::multimap<Clock::time_point, std::vector<uint8_t>> to_client_;
  std::multimap<Clock::time_point, std::vector<uint8_t>> to_server_;
  Clock::time_point link_free_{};
  size_t queued_ = 0;
  uint64_t delivered_ = 0;
  size_t sent_now_ = 0;
  int unacknowledged_ = 0;
  std::mt19937 random_{7};
};

Result Simulate(CongestionControl control, const Path& path, Clock::duration length = 20s,
                Clock::duration warm_up = 3s) {
  Simulation sim(control, path);
  return sim.Run(length, warm_up);
}

const char* Name(CongestionControl c) {
  switch (c) {
    case CongestionControl::kCubic:
      return "cubic";
    case CongestionControl::kNewReno:
      return "reno";
    case CongestionControl::kBbr:
      return "bbr";
    case CongestionControl::kBbr3:
      return "bbr3";
  }
  return "?";
}

// A 10 Mbit/s bottleneck, 20 ms round trip (a BDP of 25 kB), with a drop-tail queue of six BDPs:
// CUBIC fills the queue until it overflows; BBR keeps about a BDP or less in it, and its
// PROBE_RTT (every 10 s in BBR, 5 s in BBRv3) shrinks the window below half a BDP for a moment.
TEST(TcpCongestion, BbrFillsTheBottleneckWithAShortQueue) {
  const Path path;
  const Result cubic = Simulate(CongestionControl::kCubic, path);
  for (CongestionControl control :
       {CongestionControl::kCubic, CongestionControl::kBbr, CongestionControl::kBbr3}) {
    SCOPED_TRACE(Name(control));
    const Result r = control == CongestionControl::kCubic ? cubic : Simulate(control, path);
    std::printf(
        "%-5s rate %.3f MB/s (%.0f %% of the bottleneck), mean queue %.1f kB, "
        "retransmitted %llu kB, smallest window %u B\n",
        Name(control), r.rate / 1e6, 100 * r.rate / path.rate, r.mean_queue / 1e3,
        static_cast<unsigned long long>(r.retransmitted / 1000), r.smallest_window);
    EXPECT_GT(r.rate, 0.9 * path.rate);
    if (control != CongestionControl::kCubic) {
      EXPECT_LT(r.mean_queue, cubic.mean_queue / 3);
      EXPECT_LE(r.smallest_window, 15'000u);
    }
  }
}

// With random loss of 1 % before the bottleneck, loss-based control backs off far below the
// link rate; BBR's model does not take each loss for congestion. BBRv3 reacts to loss above 2 %
// only, so 1 % leaves it near the rate too.
TEST(TcpCongestion, BbrKeepsTheRateUnderRandomLoss) {
  Path path;
  path.random_loss = 0.01;
  const Result cubic = Simulate(CongestionControl::kCubic, path);
  for (CongestionControl control : {CongestionControl::kBbr, CongestionControl::kBbr3}) {
    SCOPED_TRACE(Name(control));
    const Result r = Simulate(control, path);
    std::printf("%-5s rate %.3f MB/s under 1 %% loss (cubic %.3f MB/s)\n", Name(control),
                r.rate / 1e6, cubic.rate / 1e6);
    EXPECT_GT(r.rate, 0.8 * path.rate);
    EXPECT_GT(r.rate, cubic.rate);
  }
}

// A receiver that acknowledges 32 segments at once: CUBIC answers each acknowledgement with a
// burst of as many segments, which BBR's pacing spreads out, its timer sending what the window
// allows but the pacer holds back, one burst of the pacer (ten segments) at most at a time.
TEST(TcpCongestion, PacingSpreadsWhatAStretchAcknowledgementAllows) {
  Path path;
  path.ack_every = 32;
  for (CongestionControl control :
       {CongestionControl::kCubic, CongestionControl::kBbr, CongestionControl::kBbr3}) {
    SCOPED_TRACE(Name(control));
    const Result r = Simulate(control, path);
    std::printf("%-5s rate %.3f MB/s, at most %zu segments at one instant\n", Name(control),
                r.rate / 1e6, r.largest_simultaneous_send);
    EXPECT_GT(r.rate, 0.9 * path.rate);
    if (control == CongestionControl::kCubic)
      EXPECT_GE(r.largest_simultaneous_send, 20u);
    else
      EXPECT_LE(r.largest_simultaneous_send, 11u);
  }
}

}  // namespace
}  // namespace tarsel::netstack::tcp_congestion_test

#include "transport/mkcp/conversation.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "common/net/conn/errors.h"

namespace tarsel::transport::mkcp {
namespace {

constexpr uint16_t kConv = 7;
constexpr uint32_t kMss = 1326;

std::vector<Segment> Flushed(Conversation& c, uint32_t now) {
  std::vector<Segment> out;
  c.Flush(now, [&](const Segment& s) { out.push_back(s); });
  return out;
}

// Two conversations joined by a link with a fixed one-way delay and seeded drops, run on a
// virtual clock in 10 ms steps. Each end flushes on its TTI ticks and right after input that
// asks for it, as the connection's flush task does.
class VirtualLink {
 public:
  VirtualLink(const Config& cfg, uint32_t delay_ms, double loss, uint32_t seed = 1)
      : a(cfg, kConv, kMss, 0),
        b(cfg, kConv, kMss, 0),
        cfg_(cfg),
        delay_(delay_ms),
        loss_(loss),
        rng_(seed) {}

  void Run(
      uint32_t ms, const std::function<void()>& each_step = [] {}) {
    for (uint32_t end = now + ms; now < end;) {
      now += 10;
      Deliver(a, to_a_);
      Deliver(b, to_b_);
      if (now % cfg_.Tti() == 0) {
        Send(a, to_b_);
        Send(b, to_a_);
      }
      each_step();
    }
  }

  Conversation a;
  Conversation b;
  uint32_t now = 0;
  size_t dropped = 0;

 private:
  struct InTransit {
    uint32_t at;
    Segment segment;
  };

  void Send(Conversation& from, std::vector<InTransit>& queue) {
    from.Flush(now, [&](const Segment& s) {
      if (std::bernoulli_distribution(loss_)(rng_)) {
        ++dropped;
        return;
      }
      queue.push_back({now + delay_, s});
    });
  }

  void Deliver(Conversation& to, std::vector<InTransit>& queue) {
    std::vector<InTransit> later;
    bool flush = false;
    for (InTransit& t : queue) {
      if (t.at > now) {
        later.push_back(std::move(t));
        continue;
      }
      flush = to.Input({t.segment}, now).flush || flush;
    }
    queue = std::move(later);
    if (flush) Send(to, &to == &a ? to_b_ : to_a_);
  }

  Config cfg_;
  uint32_t delay_;
  double loss_;
  std::mt19937 rng_;
  std::vector<InTransit> to_a_;
  std::vector<InTransit> to_b_;
};

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<uint8_t>(i * 131 + i / 251);
  return v;
}

// Queues `data` into `c` as the connection's Write does, as far as the window lets it.
size_t QueueAll(Conversation& c, std::span<const uint8_t> data) {
  size_t queued = 0;
  while (queued < data.size()) {
    const auto chunk = data.subspan(queued, std::min<size_t>(kMss, data.size() - queued));
    if (c.Queue(chunk) != Conversation::QueueOutcome::kQueued) break;
    queued += chunk.size();
  }
  return queued;
}

std::vector<uint8_t> TakeAll(Conversation& c) {
  std::vector<uint8_t> out;
  uint8_t buf[4096];
  while (size_t n = c.Take(buf))
    out.insert(out.end(), buf, buf + n);
  return out;
}

TEST(MkcpConversation, RoundTripTimeEstimation) {
  // One data segment sent at 0, acknowledged with its time stamp at `ack_at`.
  struct Case {
    const char* name;
    uint32_t ack_at;
    uint32_t ack_timestamp;
    uint32_t rto;
  } cases[] = {
      {"first sample 200 with minRtt 50", 200, 0, 750},
      {"sample of 10000 ms is ignored", 10000, 0, 100},
      {"time stamp from the future is ignored", 200, 500, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Conversation conv({}, kConv, kMss, 0);
    ASSERT_EQ(conv.Queue(Pattern(10)), Conversation::QueueOutcome::kQueued);
    ASSERT_EQ(Flushed(conv, 0).size(), 1u);
    AckSegment ack{
        .conv = kConv, .receiving_window = 800, .timestamp = c.ack_timestamp, .numbers = {0}};
    // A number 0 never raises the running maximum, so acknowledge with 0 and 1 queued.
    ASSERT_EQ(conv.Queue(Pattern(10)), Conversation::QueueOutcome::kQueued);
    ASSERT_EQ(Flushed(conv, 0).size(), 1u);
    ack.numbers = {1};
    conv.Input({ack}, c.ack_at);
    EXPECT_EQ(conv.rto(), c.rto);
  }
}

// Acknowledgement segments repeat numbers, name numbers already removed or never sent, and come
// in any order: each removes exactly its own segment, the peer's next expected number removes
// all below it, and the rest goes out again when due.
TEST(MkcpConversation, AcknowledgedNumbersRemoveExactlyTheirSegments) {
  struct Case {
    const char* name;
    uint32_t receiving_next;
    std::vector<uint32_t> acked;
    std::vector<uint32_t> resent;
  } cases[] = {
      {"in order", 0, {0, 1, 2}, {3, 4, 5, 6, 7, 8, 9}},
      {"scattered and repeated", 0, {5, 2, 5, 9}, {0, 1, 3, 4, 6, 7, 8}},
      {"never sent, and twice", 0, {12, 3, 3, 10}, {0, 1, 2, 4, 5, 6, 7, 8, 9}},
      {"every one, backwards", 0, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, {}},
      {"next expected 4, and 6", 4, {6}, {4, 5, 7, 8, 9}},
      {"next expected beyond all", 11, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Conversation conv({}, kConv, kMss, 0);
    for (int i = 0; i < 10; ++i)
      ASSERT_EQ(conv.Queue(Pattern(10)), Conversation::QueueOutcome::kQueued);
    ASSERT_EQ(Flushed(conv, 0).size(), 10u);
    conv.Input({AckSegment{.conv = kConv,
                           .receiving_window = 800,
                           .receiving_next = c.receiving_next,
                           .numbers = c.acked}},
               10);
    EXPECT_EQ(conv.send_window_size(), c.resent.size());
    std::vector<uint32_t> resent;
    for (const Segment& s : Flushed(conv, 5000))
      if (const auto* d = std::get_if<DataSegment>(&s)) resent.push_back(d->number);
    EXPECT_EQ(resent, c.resent);
  }
}

TEST(MkcpConversation, PeerRtoReplacesOwnOnlyAfter3000MsWithoutChange) {
  struct Case {
    uint32_t at;
    uint32_t peer_rto;
    uint32_t rto;
  } cases[] = {{2999, 400, 100}, {3000, 400, 400}, {3000, 0, 100}};
  for (const Case& c : cases) {
    Conversation conv({}, kConv, kMss, 0);
    conv.Input({CmdOnlySegment{.conv = kConv, .peer_rto = c.peer_rto}}, c.at);
    EXPECT_EQ(conv.rto(), c.rto) << c.at << " " << c.peer_rto;
  }
}

TEST(MkcpConversation, ReceiveWindowOrderingAndDuplicates) {
  Conversation conv({}, kConv, kMss, 0);
  auto data = [](uint32_t number, uint8_t byte) {
    return DataSegment{.conv = kConv, .number = number, .payload = {byte}};
  };
  conv.Input({data(1, 'b'), data(2, 'c')}, 10);
  EXPECT_TRUE(TakeAll(conv).empty()) << "waits for the gap";
  conv.Input({data(2, 'x')}, 15);
  conv.Input({data(0, 'a')}, 20);
  EXPECT_EQ(TakeAll(conv), (std::vector<uint8_t>{'a', 'b', 'c'})) << "a duplicate is not stored";
  conv.Input({data(1, 'y'), data(3 + 776, 'z'), DataSegment{.conv = 99, .number = 3}}, 30);

  std::vector<uint32_t> acked;
  for (const Segment& s : Flushed(conv, 40))
    if (const auto* a = std::get_if<AckSegment>(&s))
      acked.insert(acked.end(), a->numbers.begin(), a->numbers.end());
  // Numbers in the window are acknowledged, a duplicate again; one already delivered, one beyond
  // the window and one of another conversation are not.
  EXPECT_EQ(acked, (std::vector<uint32_t>{1, 2, 2, 0}));
}

TEST(MkcpConversation, SlowReaderBoundsTheReadBuffer) {
  Config cfg{.DownlinkCapacity = 1};  // receiving window 39 segments: bound 39 * 1326 bytes
  VirtualLink link(cfg, 20, 0);
  const std::vector<uint8_t> data = Pattern(200 * kMss);
  size_t queued = 0;
  link.Run(5000, [&] { queued += QueueAll(link.a, std::span(data).subspan(queued)); });
  const std::vector<uint8_t> first = TakeAll(link.b);
  EXPECT_LE(first.size(), size_t{cfg.ReceivingInFlightSize()} * kMss + kMss);
  EXPECT_GT(link.a.send_window_size(), 0u) << "the rest waits at the sender";

  std::vector<uint8_t> got = first;
  link.Run(60000, [&] {
    queued += QueueAll(link.a, std::span(data).subspan(queued));
    const std::vector<uint8_t> more = TakeAll(link.b);
    got.insert(got.end(), more.begin(), more.end());
  });
  EXPECT_EQ(got, data);
}

TEST(MkcpConversation, LossShrinksTheCongestionWindowAndInFlightStaysTrue) {
  struct Case {
    double loss;
    bool shrinks;
  } cases[] = {{0.0, false}, {0.2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loss);
    VirtualLink link({.Congestion = true}, 30, c.loss, 42);
    const std::vector<uint8_t> data = Pattern(3000 * kMss);
    size_t queued = 0;
    uint32_t smallest = link.a.control_window();
    std::vector<uint8_t> got;
    link.Run(120000, [&] {
      queued += QueueAll(link.a, std::span(data).subspan(queued));
      const std::vector<uint8_t> more = TakeAll(link.b);
      got.insert(got.end(), more.begin(), more.end());
      smallest = std::min(smallest, link.a.control_window());
      // Every segment that left the window stopped counting as in flight.
      ASSERT_LE(link.a.total_in_flight(), link.a.send_window_size());
    });
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
    EXPECT_GE(smallest, 16u);
    if (c.shrinks)
      EXPECT_LT(smallest, Config{}.SendingInFlightSize());
    else
      EXPECT_EQ(smallest, Config{}.SendingInFlightSize());
  }
}

TEST(MkcpConversation, CloseHandshakeEndsBothSides) {
  VirtualLink link({}, 20, 0);
  const std::vector<uint8_t> data = Pattern(5000);
  ASSERT_EQ(QueueAll(link.a, data), data.size());
  bool run_terminate = false;
  EXPECT_FALSE(link.a.Close(link.now, run_terminate));
  EXPECT_EQ(link.a.state(), ConnState::kLocalClosing);
  EXPECT_EQ(link.a.Close(link.now, run_terminate).text(), "use of closed network connection");
  EXPECT_EQ(link.a.Queue(data), Conversation::QueueOutcome::kClosed);

  std::vector<uint8_t> got;
  link.Run(20000, [&] {
    const std::vector<uint8_t> more = TakeAll(link.b);
    got.insert(got.end(), more.begin(), more.end());
  });
  EXPECT_EQ(got, data) << "data queued before Close is still delivered";
  EXPECT_EQ(link.a.state(), ConnState::kTerminated);
  EXPECT_EQ(link.b.state(), ConnState::kTerminated);
  EXPECT_TRUE(link.b.ReadAtEnd());
}

TEST(MkcpConversation, TimersOfTheClosingStates) {
  struct Case {
    const char* name;
    Segment first_input;   // at 0
    uint32_t quiet_until;  // flushes at every 50 ms until here, no more input
    ConnState before;
    ConnState after;
  } cases[] = {
      {"remote terminate waits 4000 ms, then terminating",
       CmdOnlySegment{.conv = kConv, .cmd = kCmdTerminate}, 4000, ConnState::kRemoteTerminating,
       ConnState::kTerminating},
      {"30 s without input closes, then terminating", CmdOnlySegment{.conv = kConv}, 29950,
       ConnState::kOpen, ConnState::kTerminating},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Conversation conv({}, kConv, kMss, 0);
    conv.Input({c.first_input}, 0);
    for (uint32_t t = 50; t <= c.quiet_until; t += 50)
      Flushed(conv, t);
    EXPECT_EQ(conv.state(), c.before);
    EXPECT_FALSE(conv.ReadAtEnd() && c.before != ConnState::kTerminating);
    Flushed(conv, c.quiet_until + 50);
    EXPECT_EQ(conv.state(), c.after);
    EXPECT_TRUE(conv.ReadAtEnd());
    // Terminating sends a terminate command at every flush and ends 8000 ms later.
    uint32_t t = c.quiet_until + 100;
    for (; t < c.quiet_until + 50 + 8000; t += 50) {
      const auto out = Flushed(conv, t);
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(CommandOf(out[0]), kCmdTerminate);
    }
    EXPECT_EQ(conv.state(), ConnState::kTerminating);
    bool over = conv.Flush(t + 50, [](const Segment&) {});
    EXPECT_TRUE(over);
    EXPECT_EQ(conv.state(), ConnState::kTerminated);
  }
}

TEST(MkcpConversation, FlushSendsAtMostTwentyWindowsAndPingsEvery3000Ms) {
  Config cfg{.UplinkCapacity = 1};  // sending window 39; the peer's announced 32 limits it
  Conversation conv(cfg, kConv, kMss, 0);
  const std::vector<uint8_t> data = Pattern(1000 * 10);
  size_t queued = 0;
  while (queued < data.size() &&
         conv.Queue(std::span(data).subspan(queued, 10)) == Conversation::QueueOutcome::kQueued)
    queued += 10;
  size_t data_segments = 0;
  for (const Segment& s : Flushed(conv, 50))
    data_segments += std::holds_alternative<DataSegment>(s);
  EXPECT_EQ(data_segments, 20u * 32u);

  Conversation idle({}, kConv, kMss, 0);
  EXPECT_TRUE(Flushed(idle, 2950).empty());
  const auto out = Flushed(idle, 3000);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(CommandOf(out[0]), kCmdPing);
}

}  // namespace
}  // namespace tarsel::transport::mkcp

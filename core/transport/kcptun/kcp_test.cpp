// KCP between two ends over a link that loses, duplicates and reorders datagrams: the byte
// stream arrives whole and in order, and malformed input is refused.
#include "transport/kcptun/kcp.h"

#include <gtest/gtest.h>

#include <random>

namespace tarsel::transport::kcptun {
namespace {

// A one-way link on a simulated clock. About loss_percent of the datagrams vanish, roughly one in
// 20 of the rest is doubled, and each copy gets its own delay of 5 to 34 ms, which reorders them.
// The fixed seed makes runs repeat.
struct LossyLink {
  explicit LossyLink(int loss) : loss_percent(loss) {}
  struct InFlight {
    uint32_t at;
    std::vector<uint8_t> bytes;
  };
  std::mt19937 rng{5};
  int loss_percent;
  std::vector<InFlight> queue;
  uint32_t now = 0;

  void Send(std::span<uint8_t> d) {
    if (static_cast<int>(rng() % 100) < loss_percent) return;
    const int copies = rng() % 20 == 0 ? 2 : 1;
    for (int i = 0; i < copies; ++i)
      queue.push_back({now + 5 + static_cast<uint32_t>(rng() % 30), {d.begin(), d.end()}});
  }
  template <class F>
  void Deliver(F&& to) {
    // Packets not yet due move to keep, which replaces the queue after the loop. The callback must
    // not send on this same link, since a push_back would invalidate the iteration.
    std::vector<InFlight> keep;
    for (auto& p : queue) {
      if (p.at <= now) {
        to(p.bytes);
      } else {
        keep.push_back(std::move(p));
      }
    }
    queue.swap(keep);
  }
};

TEST(KcptunKcp, StreamSurvivesLossyLink) {
  for (int loss : {0, 10, 30}) {
    LossyLink ab(loss), ba(loss);
    // Four reserved bytes, as the layers below ask for.
    Kcp a(7, 4, [&](std::span<uint8_t> d) { ab.Send(d.subspan(4)); });
    Kcp b(7, 4, [&](std::span<uint8_t> d) { ba.Send(d.subspan(4)); });
    for (Kcp* k : {&a, &b}) {
      k->SetStreamMode(true);
      k->SetNoDelay(1, 10, 2, 1);
      k->SetWndSize(128, 128);
      k->SetMtu(400);
    }
    std::vector<uint8_t> sent(100000), got;
    // Mixing in the high byte makes neighbouring 256-byte blocks differ: index 0 gives 0, index
    // 256 gives 0 ^ 1 = 1, so misplaced blocks show up.
    for (size_t i = 0; i < sent.size(); ++i)
      sent[i] = static_cast<uint8_t>(i ^ (i >> 8));
    size_t at = 0;
    std::vector<uint8_t> buf(3000);
    // Time advances in steps of 5 ms without real waiting; the limit of 600 simulated seconds
    // turns a stalled stream into a failure instead of an endless loop.
    for (uint32_t t = 0; t < 600000 && got.size() < sent.size(); t += 5) {
      ab.now = ba.now = t;
      if (at < sent.size() && a.WaitSnd() < a.SndWnd()) {
        const size_t n = std::min<size_t>(1500, sent.size() - at);
        ASSERT_TRUE(a.Send({sent.data() + at, n}));
        at += n;
      }
      a.Update(t);
      b.Update(t);
      ab.Deliver([&](std::span<const uint8_t> d) { EXPECT_TRUE(b.Input(d, false)); });
      ba.Deliver([&](std::span<const uint8_t> d) { EXPECT_TRUE(a.Input(d, false)); });
      while (size_t n = b.Recv(buf))
        got.insert(got.end(), buf.begin(), buf.begin() + n);
    }
    EXPECT_TRUE(got == sent) << "loss " << loss << "%: " << got.size() << " of " << sent.size();
  }
}

TEST(KcptunKcp, MalformedInputIsRefused) {
  Kcp k(9, 0, [](std::span<uint8_t>) {});
  // conv 9, push, len 4 with 4 bytes; then variations.
  std::vector<uint8_t> good = {9, 0, 0, 0, 81, 0, 32, 0, 0, 0, 0, 0, 0, 0,
                               0, 0, 0, 0, 0,  0, 4,  0, 0, 0, 1, 2, 3, 4};
  // One change to the good datagram: byte `at` becomes `value`, then `cut` bytes go from the end.
  // The good row writes the 9 that is already there; the cut header leaves 28 - 10 = 18 bytes,
  // short of the 24 needed.
  struct Case {
    const char* name;
    size_t at;
    uint8_t value;
    size_t cut;
    bool ok;
  };
  const Case cases[] = {
      {"good", 0, 9, 0, true},
      {"other conversation", 0, 8, 0, false},
      {"unknown command", 4, 80, 0, false},
      {"length past end", 20, 5, 0, false},
      {"cut header", 0, 9, 10, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> d = good;
    d[c.at] = c.value;
    d.resize(d.size() - c.cut);
    EXPECT_EQ(k.Input(d, false), c.ok) << c.name;
  }
}

}  // namespace
}  // namespace tarsel::transport::kcptun

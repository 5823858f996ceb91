// Choosing a controller by name, and every choice carrying a transfer byte-exact over a lossy
// path between own client and own server in virtual time.
#include "transport/quic/congestion_choice.h"

#include <gtest/gtest.h>

#include "transport/quic/bbr_v1_sender.h"
#include "transport/quic/brutal_sender.h"
#include "transport/quic/congestion.h"
#include "transport/quic/connection_pair_for_test.h"
#include "transport/quic/cubic_sender.h"

namespace tarsel::transport::quic {
namespace {

TEST(CongestionChoice, NamesWindowsAndUnknownNames) {
  struct Case {
    const char* name;
    int64_t cwnd;
    uint64_t packet_size;
    uint64_t window;  // 0: no controller
  };
  const Case cases[] = {
      {"bbr", 0, 1280, 32 * 1280},
      {"bbr", -5, 1280, 32 * 1280},
      {"bbr_oskel_v2", 8, 1400, 8 * 1400},
      {"bbr_oskel_v1", 10, 1452, 12'800},  // counted in 1280-byte packets
      {"cubic", 100, 1252, 40'064},        // always 32 packets
      {"new_reno", 4, 1280, 40'960},
      {"Cubic", 0, 1280, 0},
      {"bbr_oskel", 0, 1280, 0},
      {"", 0, 1280, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto controller = NewCongestionController(c.name, c.cwnd, "standard", c.packet_size);
    if (c.window == 0) {
      EXPECT_EQ(controller, nullptr);
      continue;
    }
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->GetCongestionWindow(), c.window);
  }
  auto v1 = NewCongestionController("bbr_oskel_v1", 0, "", 1280);
  EXPECT_NE(dynamic_cast<BbrV1Sender*>(v1.get()), nullptr);
  auto conservative = NewCongestionController("bbr", 0, "conservative", 1280);
  EXPECT_EQ(dynamic_cast<BbrSender&>(*conservative).Profile(), "conservative");
}

std::string ChoicePattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 7919 + i / 251) & 0xff);
  return s;
}

struct LossyCase {
  const char* name;
  const char* controller;
  unsigned loss_modulo;  // one datagram in this many is lost, both ways
};

class ChosenControllerOverLoss : public ::testing::TestWithParam<LossyCase> {};

TEST_P(ChosenControllerOverLoss, TransferIsByteExact) {
  const LossyCase& tc = GetParam();
  auto dropped = std::make_shared<size_t>(0);
  ConnectionPair pair({}, {}, [m = tc.loss_modulo, dropped](size_t n, bool to_server) {
    const bool drop = ((n * 2654435761u + (to_server ? 13 : 0)) >> 9) % m == 0;
    *dropped += drop;
    return drop;
  });
  ASSERT_NE(pair.client(), nullptr);
  ASSERT_TRUE(pair.RunUntil([&] { return pair.client()->HandshakeDone(); }));
  SetCongestionController(*pair.client(), tc.controller, 0, "standard");
  ASSERT_NE(pair.server(), nullptr);
  SetCongestionController(*pair.server(), tc.controller, 0, "standard");
  ASSERT_EQ(dynamic_cast<const NewReno*>(&pair.client()->Controller()), nullptr)
      << "the named controller replaced the default";

  const std::string data = ChoicePattern(1'000'000);
  auto id = pair.client()->OpenStream(true);
  ASSERT_TRUE(id);
  ASSERT_FALSE(pair.client()->StreamWrite(
      *id, {reinterpret_cast<const uint8_t*>(data.data()), data.size()}, true));
  std::string received;
  bool fin = false;
  ASSERT_TRUE(pair.RunUntil(
      [&] {
        Connection* s = pair.server();
        for (uint64_t sid : s->TakeReadableStreams()) {
          if (sid != *id) continue;
          uint8_t buf[4096];
          for (;;) {
            auto n = s->StreamRead(sid, buf, &fin);
            if (!n || *n == 0) break;
            received.append(reinterpret_cast<char*>(buf), *n);
            if (fin) break;
          }
        }
        return fin;
      },
      std::chrono::seconds(120)))
      << "received " << received.size();
  EXPECT_TRUE(received == data);
  EXPECT_GT(*dropped, 1'000'000 / 1280 / tc.loss_modulo / 2) << "the path was lossy";
}

// A pacer slower than the window: between acknowledgements nothing is in flight, so only the
// connection's timer waking for the pacer keeps the data moving, at the pacer's rate.
TEST(PacedConnection, TimerWakesForThePacer) {
  ConnectionPair pair({}, {});
  ASSERT_TRUE(pair.RunUntil([&] { return pair.client()->HandshakeDone(); }));
  constexpr uint64_t kRate = 50'000;
  pair.client()->SetCongestionController(
      std::make_unique<BrutalSender>(BrutalSender::Flavour::kVersion2, kRate));
  const std::string data = ChoicePattern(100'000);
  auto id = pair.client()->OpenStream(true);
  ASSERT_TRUE(id);
  ASSERT_FALSE(pair.client()->StreamWrite(
      *id, {reinterpret_cast<const uint8_t*>(data.data()), data.size()}, true));
  const Clock::time_point start = pair.Now();
  size_t received = 0;
  bool fin = false;
  ASSERT_TRUE(pair.RunUntil(
      [&] {
        for (uint64_t sid : pair.server()->TakeReadableStreams()) {
          uint8_t buf[4096];
          for (;;) {
            auto n = pair.server()->StreamRead(sid, buf, &fin);
            if (!n || *n == 0) break;
            received += *n;
            if (fin) break;
          }
        }
        return fin;
      },
      std::chrono::seconds(10)))
      << "received " << received;
  // The first 12,800 bytes leave as one burst, the rest at 50,000 bytes/s.
  const auto elapsed = pair.Now() - start;
  EXPECT_GT(elapsed, std::chrono::milliseconds(1700));
  EXPECT_LT(elapsed, std::chrono::milliseconds(2500));
}

INSTANTIATE_TEST_SUITE_P(
    Names, ChosenControllerOverLoss,
    ::testing::Values(LossyCase{"Bbr1", "bbr", 100}, LossyCase{"Bbr5", "bbr", 20},
                      LossyCase{"BbrV2_1", "bbr_oskel_v2", 100},
                      LossyCase{"BbrV2_5", "bbr_oskel_v2", 20},
                      LossyCase{"BbrV1_1", "bbr_oskel_v1", 100},
                      LossyCase{"BbrV1_5", "bbr_oskel_v1", 20}, LossyCase{"Cubic1", "cubic", 100},
                      LossyCase{"Cubic5", "cubic", 20}, LossyCase{"NewReno1", "new_reno", 100},
                      LossyCase{"NewReno5", "new_reno", 20}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarsel::transport::quic

#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "common/xsync/epoch.h"
#include "support/echo_server.h"
#include "tunnel/fakes_for_test.h"
#include "tunnel/packet_sender.h"
#include "tunnel/statistic/tracker.h"
#include "tunnel/tunnel.h"

namespace tarsel::tunnel {
namespace {

using testing::Connections;
namespace asio = boost::asio;
using namespace std::chrono_literals;

// A datagram from one client that counts drops and records replies.
struct Recorder {
  std::atomic<int> drops{0};
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> replies;  // data, source
  size_t Replies() {
    std::lock_guard lock(mu);
    return replies.size();
  }
};

class FakePacket final : public constant::UDPPacket {
 public:
  FakePacket(std::shared_ptr<Recorder> r, std::string data, uint16_t client_port = 40000)
      : r_(std::move(r)), data_(data.begin(), data.end()), client_port_(client_port) {}
  std::span<const uint8_t> Data() const override { return data_; }
  void Drop() override { ++r_->drops; }
  constant::Addr LocalAddr() const override {
    return constant::Addr::Udp(asio::ip::make_address("127.0.0.1"), client_port_);
  }
  constant::Task<Result<size_t>> WriteBack(std::span<const uint8_t> data,
                                           constant::Addr from) override {
    std::lock_guard lock(r_->mu);
    r_->replies.emplace_back(std::string(data.begin(), data.end()), from.String());
    co_return data.size();
  }

 private:
  std::shared_ptr<Recorder> r_;
  std::vector<uint8_t> data_;
  uint16_t client_port_;
};

constant::MetadataPtr UdpTo(const std::string& ip, uint16_t port) {
  auto m = std::make_shared<constant::Metadata>();
  m->NetWork = constant::UDP;
  m->Type = constant::TUNNEL;
  m->SrcIP = asio::ip::make_address("127.0.0.1");
  m->SrcPort = 40000;
  m->DstIP = asio::ip::make_address(ip);
  m->DstPort = port;
  return m;
}

template <class F>
bool WaitFor(F done) {
  for (int i = 0; i < 300 && !done(); ++i)
    std::this_thread::sleep_for(10ms);
  return done();
}

TEST(TunnelUdpTest, FullQueuesDropSilently) {
  testing::LogLines logs;
  {
    // The workers never run here, so one client's datagrams pile up in its worker queue.
    asio::io_context idle;
    auto t = std::make_shared<Tunnel>();
    t->SetExecutor(idle.get_executor());
    t->OnRunning();
    auto r = std::make_shared<Recorder>();
    for (int i = 0; i < 100; ++i)
      t->HandleUDPPacket(std::make_shared<FakePacket>(r, "x"), UdpTo("127.0.0.1", 53));
    EXPECT_EQ(r->drops.load(), 100 - 64);
  }
  {
    // A flow's own queue holds 128 datagrams until its sending loop takes them.
    asio::io_context ioc;
    auto sender = std::make_shared<packetSender>(ioc.get_executor(), packetSender::Hooks{});
    auto r = std::make_shared<Recorder>();
    for (int i = 0; i < 130; ++i) {
      sender->Send(
          constant::NewPacketAdapter(std::make_shared<FakePacket>(r, "x"), UdpTo("127.0.0.1", 53)));
    }
    EXPECT_EQ(r->drops.load(), 2);
    sender->Close();
    EXPECT_EQ(r->drops.load(), 130);
    sender->Send(
        constant::NewPacketAdapter(std::make_shared<FakePacket>(r, "x"), UdpTo("127.0.0.1", 53)));
    EXPECT_EQ(r->drops.load(), 131);
  }
  EXPECT_TRUE(logs.Lines().empty() || !logs.Has("[UDP]"));
}

TEST(TunnelUdpTest, RepliesAreLabelledPerAddressAndPort) {
  asio::io_context ioc;
  packetSender sender(ioc.get_executor(), packetSender::Hooks{});
  const auto real = asio::ip::make_address("10.0.0.1");
  const auto fake_a = asio::ip::make_address("198.18.0.1");
  const auto fake_b = asio::ip::make_address("198.18.0.2");
  auto origin = [](asio::ip::address ip, uint16_t port) {
    auto m = UdpTo(ip.to_string(), port);
    return m;
  };
  auto target = [&](uint16_t port) { return UdpTo(real.to_string(), port); };
  sender.AddMapping(origin(fake_a, 53), target(53));
  sender.AddMapping(origin(fake_b, 443), target(443));
  // A later destination never takes over an address and port already recorded.
  sender.AddMapping(origin(asio::ip::make_address("198.18.0.3"), 53), target(53));

  struct Case {
    uint16_t port;
    asio::ip::address want;
  };
  for (const Case& c : std::vector<Case>{{53, fake_a}, {443, fake_b}, {80, real}}) {
    EXPECT_EQ(sender.RestoreReadFrom(real, c.port), c.want) << c.port;
  }
  EXPECT_EQ(sender.RestoreReadFrom(asio::ip::make_address("10.9.9.9"), 53),
            asio::ip::make_address("10.9.9.9"));
}

TEST(TunnelUdpTest, IdleFlowEndsAfterSixtySecondsOnTheTunnelClock) {
  nerovik::testing::EchoServer echo;
  statistic::Manager manager;
  asio::io_context ioc;
  auto t = std::make_shared<Tunnel>();
  t->SetExecutor(ioc.get_executor());
  t->SetManager(&manager);
  t->OnRunning();
  t->SetMode(Direct);
  t->UpdateProxies({{"DIRECT", testing::NewDirect()}}, {});
  // The clock stands 60 seconds minus a moment behind: a flow is idle for 60 seconds on it
  // after that moment.
  std::atomic<bool> late{false};
  t->SetClock([&] { return late ? conn::Clock::now() - 60s + 200ms : conn::Clock::now(); });

  auto guard = asio::make_work_guard(ioc);
  std::thread runner([&] { ioc.run(); });
  testing::LogLines logs;
  auto r = std::make_shared<Recorder>();
  const std::string dst = "127.0.0.1:" + std::to_string(echo.Port());

  t->HandleUDPPacket(std::make_shared<FakePacket>(r, "ping"), UdpTo("127.0.0.1", echo.Port()));
  ASSERT_TRUE(WaitFor([&] { return r->Replies() == 1; }));
  {
    std::lock_guard lock(r->mu);
    EXPECT_EQ(r->replies[0], std::make_pair(std::string("ping"), dst));
  }
  EXPECT_EQ(Connections(manager), 1u);

  // Datagrams of the same client share the flow.
  late = true;
  t->HandleUDPPacket(std::make_shared<FakePacket>(r, "pong"), UdpTo("127.0.0.1", echo.Port()));
  ASSERT_TRUE(WaitFor([&] { return r->Replies() == 2; }));
  EXPECT_EQ(logs.Count("using DIRECT"), 1);

  // Idle on the tunnel's clock: the flow ends and leaves the connection table.
  EXPECT_TRUE(WaitFor([&] { return Connections(manager) == 0; }));
  // The client's next datagram starts a new flow.
  late = false;
  t->HandleUDPPacket(std::make_shared<FakePacket>(r, "again"), UdpTo("127.0.0.1", echo.Port()));
  ASSERT_TRUE(WaitFor([&] { return r->Replies() == 3; }));
  EXPECT_EQ(logs.Count("using DIRECT"), 2);
  EXPECT_EQ(r->drops.load(), 3);

  ioc.stop();
  runner.join();
  // The last flow is still in the table, which outlives the io_context: close it and free it
  // while its socket's timers still have their io_context.
  std::vector<statistic::TrackerPtr> open;
  manager.Range([&](const statistic::TrackerPtr& tracker) {
    open.push_back(tracker);
    return true;
  });
  for (const auto& tracker : open)
    tracker->Close();
  open.clear();
  // The table frees what left it only once no reader can still see it: let that happen now,
  // not at thread exit after the io_context is gone.
  for (int i = 0; i < 3; ++i)
    common::xsync::CollectRetired();
}

}  // namespace
}  // namespace tarsel::tunnel

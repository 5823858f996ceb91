// Real clients reach a loopback listener whose connections go through a sniffing tunnel: the
// name each client sends (TLS server name, HTTP/2 :authority) arrives in the dial record and
// the log. A QUIC client Initial sent over the UDP road is sniffed the same way.
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "adapter/inbound/builders.h"
#include "common/net/conn/listener.h"
#include "component/sniffer/dispatcher.h"
#include "component/sniffer/test_hello.h"
#include "component/sniffer/test_quic.h"
#include "support/echo_server.h"
#include "support/peer_process.h"
#include "tunnel/fakes_for_test.h"
#include "tunnel/tunnel.h"

namespace tarsel::tunnel {
namespace {

namespace asio = boost::asio;
namespace cs = constant::sniffer;
using nerovik::testing::Shell;

std::shared_ptr<component::sniffer::Dispatcher> SniffAll() {
  component::sniffer::Config config;
  config.Enable = true;
  config.ParsePureIp = true;
  const common::utils::IntRanges<uint16_t> all({common::utils::NewRange<uint16_t>(1, 65535)});
  for (auto type : {cs::TLS, cs::HTTP, cs::QUIC})
    config.Sniffers[type] = {true, all};
  auto [d, err] = component::sniffer::NewDispatcher(config);
  EXPECT_FALSE(err) << err.text();
  return d;
}

// DIRECT that remembers the sniffed name of every record it is asked to dial, and finds the
// test names (which replace the destination) on loopback.
struct RecordingDirect {
  std::shared_ptr<testing::FakeProxy> proxy = testing::NewDirect();
  std::mutex mu;
  std::vector<std::string> sniffed;

  RecordingDirect() {
    auto dial = proxy->dial;
    auto listen = proxy->listen;
    proxy->dial = [this, dial](constant::MetadataPtr m) {
      Record(*m);
      if (!m->DstIP) {
        m = m->Clone();
        m->DstIP = asio::ip::make_address("127.0.0.1");
      }
      return dial(m);
    };
    proxy->listen = [this, listen](constant::MetadataPtr m) {
      Record(*m);
      return listen(m);
    };
  }
  void Record(const constant::Metadata& m) {
    std::lock_guard lock(mu);
    sniffed.push_back(m.SniffHost);
  }
  std::vector<std::string> Sniffed() {
    std::lock_guard lock(mu);
    return sniffed;
  }
};

asio::awaitable<void> ServeTunnel(std::shared_ptr<common::net::conn::TcpListener> listener,
                                  std::vector<uint8_t> target, std::shared_ptr<Tunnel> t) {
  for (;;) {
    auto c = co_await listener->Accept();
    if (!c) co_return;
    auto made = adapter::inbound::NewSocket(target, *c, constant::TUNNEL);
    t->HandleTCPConn(made.first, made.second);
  }
}

TEST(TunnelSniffInteropTest, RealClientsNamesReachTheDialRecord) {
  nerovik::testing::EchoServer echo;
  asio::io_context ioc;
  auto t = std::make_shared<Tunnel>();
  t->SetExecutor(ioc.get_executor());
  t->OnRunning();
  t->SetMode(Direct);
  RecordingDirect direct;
  t->UpdateProxies({{"DIRECT", direct.proxy}}, {});
  t->UpdateSniffer(SniffAll());
  ASSERT_TRUE(t->IsSniffing());

  auto listener = std::make_shared<common::net::conn::TcpListener>(
      asio::ip::tcp::acceptor(ioc, {asio::ip::address_v4::loopback(), 0}));
  const uint16_t port = listener->acceptor().local_endpoint().port();
  const uint16_t echo_port = echo.Port();
  const std::vector<uint8_t> target{1, 127, 0, 0, 1, uint8_t(echo_port >> 8), uint8_t(echo_port)};
  asio::co_spawn(ioc, ServeTunnel(listener, target, t), asio::detached);
  auto guard = asio::make_work_guard(ioc);
  std::thread runner([&] { ioc.run(); });
  testing::LogLines logs;

  const std::string p = std::to_string(port);
  struct Case {
    std::string client;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"timeout 5 openssl s_client -connect 127.0.0.1:" + p + " -servername a.test </dev/null",
       "a.test"},
      {"curl -s --max-time 3 --http2-prior-knowledge --resolve b.test:" + p +
           ":127.0.0.1 http://b.test:" + p + "/",
       "b.test"},
  };
  for (const auto& c : cases) {
    (void)Shell(c.client + " >/dev/null 2>&1");
    logs.Lines("--> " + c.name + ":" + std::to_string(echo_port) + " using DIRECT");
    EXPECT_TRUE(logs.Has("--> " + c.name + ":" + std::to_string(echo_port) + " using DIRECT"))
        << c.name;
    EXPECT_TRUE(logs.Has("success, replace domain []-->[" + c.name + "]")) << c.name;
  }
  const auto sniffed = direct.Sniffed();
  ASSERT_GE(sniffed.size(), 2u);
  EXPECT_EQ(sniffed[0], "a.test");
  EXPECT_EQ(sniffed[1], "b.test");

  // A QUIC client Initial to the echo port over the UDP road.
  class OnePacket final : public constant::UDPPacket {
   public:
    explicit OnePacket(std::vector<uint8_t> d) : data_(std::move(d)) {}
    std::span<const uint8_t> Data() const override { return data_; }
    void Drop() override {}
    constant::Addr LocalAddr() const override {
      return constant::Addr::Udp(asio::ip::make_address("127.0.0.1"), 40001);
    }
    constant::Task<Result<size_t>> WriteBack(std::span<const uint8_t> d, constant::Addr) override {
      co_return d.size();
    }

   private:
    std::vector<uint8_t> data_;
  };
  namespace st = component::sniffer::testing;
  const std::vector<uint8_t> dcid{0x83, 0x94, 0xc8, 0xf0, 0x3e, 0x51, 0x57, 0x08};
  auto initial = st::InitialPacket(1, dcid, 2, st::CryptoFrame(0, st::ClientHello("q.test")), 1162);
  auto made =
      adapter::inbound::NewPacket(target, std::make_shared<OnePacket>(initial), constant::TUNNEL);
  t->HandleUDPPacket(made.first, made.second);
  logs.Lines("[UDP] 127.0.0.1:40001 --> q.test:");
  EXPECT_TRUE(logs.Has("[UDP] 127.0.0.1:40001 --> q.test:" + std::to_string(echo_port)));
  const auto after = direct.Sniffed();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[2], "q.test");

  ioc.stop();
  runner.join();
}

}  // namespace
}  // namespace tarsel::tunnel

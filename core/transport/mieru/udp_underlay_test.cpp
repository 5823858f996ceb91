// Client and server over a UDP underlay on loopback, with datagrams dropped at random (seeded)
// both ways on the client's socket: streams and a UDP association carry every byte in order at
// each multiplexing level, handshake mode and low-entropy pattern; a wrong password gets no
// session and the socket goes on serving the right one; a replayed first datagram or open
// request opens nothing.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <random>

#include "common/net/conn/run_for_test.h"
#include "common/net/conn/udp_conn.h"
#include "transport/mieru/client.h"
#include "transport/mieru/datagram_peers.h"
#include "transport/mieru/server.h"
#include "transport/mieru/sessions_for_test.h"
#include "transport/mieru/udp_associate.h"
#include "transport/socks5/read_addr.h"

namespace tarsel::transport::mieru {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace fixture;

// A client socket that loses `percent` of the datagrams of each direction (a seeded draw, the
// same in every run) and keeps a copy of each datagram it sends.
class LossySocket final : public conn::PacketConn {
 public:
  LossySocket(conn::PacketConnPtr inner, int percent, uint32_t seed)
      : inner_(std::move(inner)), percent_(percent), rng_(seed) {}

  conn::Executor get_executor() override { return inner_->get_executor(); }
  Task<conn::ReadFromResult> ReadFrom(std::span<uint8_t> p) override {
    for (;;) {
      conn::ReadFromResult r = co_await inner_->ReadFrom(p);
      if (r.err || !Lost()) co_return r;
    }
  }
  Task<conn::IoResult> WriteTo(std::span<const uint8_t> p, const conn::Addr& addr) override {
    sent.emplace_back(p.begin(), p.end());
    if (Lost()) co_return conn::IoResult{p.size(), {}};
    co_return co_await inner_->WriteTo(p, addr);
  }
  Error Close() override { return inner_->Close(); }
  conn::Addr LocalAddr() override { return inner_->LocalAddr(); }
  Error SetReadDeadline(conn::Deadline t) override { return inner_->SetReadDeadline(t); }
  Error SetWriteDeadline(conn::Deadline t) override { return inner_->SetWriteDeadline(t); }

  std::vector<std::vector<uint8_t>> sent;

 private:
  bool Lost() { return static_cast<int>(rng_() % 100) < percent_; }

  conn::PacketConnPtr inner_;
  int percent_;
  std::mt19937 rng_;
};

conn::PacketConnPtr LoopbackUdpSocket(conn::Executor ex) {
  udp::socket s(ex, {asio::ip::address_v4::loopback(), 0});
  return std::make_shared<conn::UdpConn>(std::move(s));
}

// A mieru server on a loopback UDP port whose sessions go to `serve`.
struct UdpTestServer {
  using Serve = std::function<Task<void>(conn::ConnPtr, Request, std::string)>;
  UdpTestServer(asio::io_context& ioc, ServerConfig config, Serve serve)
      : socket(LoopbackUdpSocket(asio::make_strand(ioc))), server(config), serve(std::move(serve)) {
    port = socket->LocalAddr().Port();
    peers = std::make_shared<DatagramPeers>(socket, [this](conn::ConnPtr c) {
      ++carriers;
      CarrierHooks hooks;
      hooks.on_request = [this](conn::ConnPtr stream, Request r, std::string user) {
        users.push_back(user);
        asio::co_spawn(stream->get_executor(), this->serve(stream, std::move(r), user),
                       asio::detached);
      };
      // Kept, as the listener keeps a refused client's address discarding for a while.
      hooks.on_refused = [this](conn::ConnPtr c) {
        ++refused;
        refused_carriers.push_back(std::move(c));
      };
      server.ServeCarrier(std::move(c), hooks, true);
    });
    peers->Start();
  }
  conn::PacketConnPtr socket;
  uint16_t port = 0;
  Server server;
  Serve serve;
  std::shared_ptr<DatagramPeers> peers;
  int carriers = 0;
  int refused = 0;
  std::vector<conn::ConnPtr> refused_carriers;
  std::vector<std::string> users;
};

// Bob's client over UDP; the sockets it opens are kept in `sockets`, each losing `percent`.
ClientConfig BobOverUdp(uint16_t port, int percent,
                        std::vector<std::shared_ptr<LossySocket>>* sockets,
                        const std::string& password = "hunter2") {
  ClientConfig c;
  c.profile_name = "test";
  c.username = "bob";
  c.password = password;
  c.ip_address = "127.0.0.1";
  c.binding = {.port = port, .port_range = "", .protocol = TransportProtocol::kUdp};
  c.packet_dialer = [percent, sockets](conn::Addr) -> Task<Result<conn::PacketConnPtr>> {
    auto ex = co_await asio::this_coro::executor;
    auto s = std::make_shared<LossySocket>(LoopbackUdpSocket(ex), percent,
                                           static_cast<uint32_t>(7 + sockets->size()));
    sockets->push_back(s);
    co_return conn::PacketConnPtr(s);
  };
  c.resolver = [](std::string) -> Task<Result<asio::ip::address>> {
    co_return asio::ip::address(asio::ip::address_v4::loopback());
  };
  return c;
}

TEST(MieruUdpUnderlay, StreamsAndDatagramsArriveWholeDespiteLoss) {
  struct Case {
    const char* name;
    int loss_percent;
    MultiplexingLevel level;
    HandshakeMode mode;
    int low_entropy;
  };
  const std::vector<Case> cases = {
      {"no loss, default", 0, MultiplexingLevel::kDefault, HandshakeMode::kDefault, 0},
      {"2 % loss, off, standard", 2, MultiplexingLevel::kOff, HandshakeMode::kStandard, 0},
      {"5 % loss, low, no wait", 5, MultiplexingLevel::kLow, HandshakeMode::kNoWait, 0},
      {"5 % loss, high, low entropy 32", 5, MultiplexingLevel::kHigh, HandshakeMode::kStandard, 1},
      {"2 % loss, middle, no wait, low entropy 56", 2, MultiplexingLevel::kMiddle,
       HandshakeMode::kNoWait, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context ioc;
    ServerConfig sc = TwoUsers();
    TrafficPattern pattern;
    pattern.low_entropy.mode = c.low_entropy;
    pattern.low_entropy.mask_rotation = 3;
    sc.traffic_pattern = pattern;
    UdpTestServer server(ioc, sc, Echo);
    std::vector<std::shared_ptr<LossySocket>> sockets;
    Client client;
    ClientConfig cc = BobOverUdp(server.port, c.loss_percent, &sockets);
    cc.multiplexing = c.level;
    cc.handshake_mode = c.mode;
    cc.traffic_pattern = pattern;
    ASSERT_FALSE(client.Store(cc));
    ASSERT_FALSE(client.Start());
    conn::RunTask(ioc, [&]() -> Task<void> {
      co_await CrossStreamsAndDatagrams(client, 3, 300000);
      co_await Sleep(std::chrono::milliseconds(100));
      client.Stop();
      server.peers->Close();
      co_await Sleep(std::chrono::milliseconds(50));
      ioc.stop();
    }());
    EXPECT_EQ(server.users, std::vector<std::string>(4, "bob"));
    EXPECT_EQ(server.refused, 0);
    for (const auto& s : sockets) {
      for (const auto& d : s->sent) {
        EXPECT_LE(d.size(), kMaxDatagram);
      }
    }
  }
}

// A wrong password gets no session (the client gives up after the open timeout, naming the
// likely causes) and the server's socket goes on serving the right password, here from a client
// that knows the server by name.
TEST(MieruUdpUnderlay, AWrongPasswordGetsNothingAndTheSocketServesOn) {
  asio::io_context ioc;
  UdpTestServer server(ioc, TwoUsers(), Echo);
  std::vector<std::shared_ptr<LossySocket>> sockets;
  Client wrong, right;
  ASSERT_FALSE(wrong.Store(BobOverUdp(server.port, 0, &sockets, "not-hunter2")));
  ASSERT_FALSE(wrong.Start());
  // The right one names the server by a domain: the resolver gives its address.
  ClientConfig by_name = BobOverUdp(server.port, 0, &sockets);
  by_name.ip_address.clear();
  by_name.domain_name = "mieru.test";
  std::vector<std::string> asked;
  by_name.resolver = [&asked](std::string host) -> Task<Result<asio::ip::address>> {
    asked.push_back(host);
    co_return asio::ip::address(asio::ip::address_v4::loopback());
  };
  ASSERT_FALSE(right.Store(by_name));
  ASSERT_FALSE(right.Start());
  conn::RunTask(ioc, [&]() -> Task<void> {
    Result<conn::ConnPtr> refused = co_await wrong.DialStream(Destination("tcp"));
    EXPECT_FALSE(refused);
    if (!refused) {
      EXPECT_NE(refused.error().text().find("a wrong user or password"), std::string::npos)
          << refused.error().text();
    }
    Result<conn::ConnPtr> s = co_await right.DialStream(Destination("tcp"));
    EXPECT_TRUE(s) << s.error().text();
    if (s) {
      const auto data = Pattern(50000, 3);
      EXPECT_EQ(co_await RoundTrip(*s, data), data);
      (*s)->Close();
    }
    wrong.Stop();
    right.Stop();
    server.peers->Close();
    co_await Sleep(std::chrono::milliseconds(50));
    ioc.stop();
  }());
  EXPECT_EQ(server.refused, 1);
  EXPECT_EQ(server.users, std::vector<std::string>{"bob"});
  EXPECT_EQ(asked, std::vector<std::string>{"mieru.test"});
}

// What a prober captured and sends again from a socket of its own: the client's first datagram
// (an open request), and a later open request of the same underlay. Neither opens a session.
TEST(MieruUdpUnderlay, ReplayedDatagramsOpenNothing) {
  asio::io_context ioc;
  UdpTestServer server(ioc, TwoUsers(), Echo);
  std::vector<std::shared_ptr<LossySocket>> sockets;
  Client client;
  ClientConfig cc = BobOverUdp(server.port, 0, &sockets);
  cc.multiplexing = MultiplexingLevel::kHigh;
  ASSERT_FALSE(client.Store(cc));
  ASSERT_FALSE(client.Start());
  conn::RunTask(ioc, [&]() -> Task<void> {
    std::vector<conn::ConnPtr> streams;
    for (int i = 0; i < 2; ++i) {
      Result<conn::ConnPtr> s = co_await client.DialStream(Destination("tcp"));
      EXPECT_TRUE(s) << s.error().text();
      if (s) streams.push_back(*s);
    }
    EXPECT_EQ(sockets.size(), 1u);
    if (sockets.size() != 1) co_return;
    // The open requests are the first datagram and the one sent after the first open.
    const auto first = sockets[0]->sent.front();
    std::vector<std::vector<uint8_t>> later;
    for (size_t i = 1; i < sockets[0]->sent.size(); ++i)
      later.push_back(sockets[0]->sent[i]);
    auto prober = LoopbackUdpSocket(co_await asio::this_coro::executor);
    const auto to = conn::Addr::Udp(asio::ip::address_v4::loopback(), server.port);
    co_await prober->WriteTo(first, to);
    for (const auto& d : later)
      co_await prober->WriteTo(d, to);
    // And on the client's own address: a later copy of each.
    auto own = sockets[0];
    for (const auto& d : std::vector<std::vector<uint8_t>>(own->sent))
      co_await own->WriteTo(d, to);
    co_await Sleep(std::chrono::milliseconds(300));
    for (auto& s : streams)
      s->Close();
    client.Stop();
    prober->Close();
    server.peers->Close();
    co_await Sleep(std::chrono::milliseconds(50));
    ioc.stop();
  }());
  EXPECT_EQ(server.refused, 1) << "the prober's copy of the first datagram";
  EXPECT_EQ(server.users, std::vector<std::string>(2, "bob"));
}

}  // namespace
}  // namespace tarsel::transport::mieru

// Real Shadowsocks servers from Debian (ss-server of shadowsocks-libev, v2ray's Shadowsocks
// inbound) carry a 1 MiB echo exchange and a UDP datagram to local echo servers, for every
// method each server speaks.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "common/net/conn/tcp_conn.h"
#include "common/net/conn/udp_conn.h"
#include "transport/shadowsocks/method/method.h"

namespace tarsel::transport::shadowsocks::method {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using conn::Task;

constexpr char kPassword[] = "interop-secret";
constexpr size_t kTransfer = 1 << 20;

// A port free for both TCP and UDP on loopback.
uint16_t FreePort() {
  asio::io_context ioc;
  for (;;) {
    udp::socket u(ioc, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    const uint16_t port = u.local_endpoint().port();
    boost::system::error_code ec;
    tcp::acceptor t(ioc);
    t.open(tcp::v4());
    t.bind(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (!ec) return port;
  }
}

// TCP echo and UDP echo servers on their own thread.
class EchoServers {
 public:
  EchoServers()
      : acceptor_(ioc_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
        udp_(ioc_, udp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    asio::co_spawn(ioc_, Accept(), asio::detached);
    asio::co_spawn(ioc_, EchoUdp(), asio::detached);
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~EchoServers() {
    ioc_.stop();
    thread_.join();
  }
  uint16_t TcpPort() const { return acceptor_.local_endpoint().port(); }
  uint16_t UdpPort() const { return udp_.local_endpoint().port(); }

 private:
  Task<void> Accept() {
    for (;;) {
      auto [ec, s] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(ioc_, Echo(std::move(s)), asio::detached);
    }
  }
  static Task<void> Echo(tcp::socket s) {
    std::vector<uint8_t> buf(65536);
    for (;;) {
      auto [ec, n] =
          co_await s.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
      if (n > 0) {
        auto [wec, w] = co_await asio::async_write(s, asio::buffer(buf.data(), n),
                                                   asio::as_tuple(asio::use_awaitable));
        if (wec) co_return;
      }
      if (ec) co_return;
    }
  }
  Task<void> EchoUdp() {
    std::vector<uint8_t> buf(65536);
    for (;;) {
      udp::endpoint from;
      auto [ec, n] = co_await udp_.async_receive_from(asio::buffer(buf), from,
                                                      asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      co_await udp_.async_send_to(asio::buffer(buf.data(), n), from,
                                  asio::as_tuple(asio::use_awaitable));
    }
  }

  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  udp::socket udp_;
  std::thread thread_;
};

// A server process, stopped (by its own pid) when the object goes.
class Process {
 public:
  explicit Process(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv)
      args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
  }
  ~Process() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Waits until something accepts TCP connections on the port.
bool WaitListening(uint16_t port) {
  asio::io_context ioc;
  for (int i = 0; i < 100; ++i) {
    tcp::socket s(ioc);
    boost::system::error_code ec;
    s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (!ec) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::vector<uint8_t> RandomBytes(size_t n) {
  std::mt19937 rng(12345);
  std::vector<uint8_t> out(n);
  for (auto& b : out)
    b = static_cast<uint8_t>(rng());
  return out;
}

// 1 MiB through the server to the echo and back; returns what came back.
Task<std::vector<uint8_t>> EchoThrough(const Method& m, uint16_t server, uint16_t echo, bool early,
                                       const std::vector<uint8_t>& data) {
  auto raw = co_await conn::DialTcp(tcp::endpoint(asio::ip::address_v4::loopback(), server));
  EXPECT_TRUE(raw.ok()) << raw.error().text();
  if (!raw) co_return std::vector<uint8_t>{};
  (*raw)->SetDeadline(conn::Clock::now() + std::chrono::seconds(20));
  // The destination as a name on one path and as an address on the other.
  const conn::Addr dest = early ? conn::Addr::Domain("tcp", "localhost", echo)
                                : conn::Addr::Tcp(asio::ip::address_v4::loopback(), echo);
  conn::ConnPtr c;
  if (early) {
    c = m.DialEarlyConn(*raw, dest);
  } else {
    auto dialed = co_await m.DialConn(*raw, dest);
    EXPECT_TRUE(dialed.ok()) << dialed.error().text();
    if (!dialed) co_return std::vector<uint8_t>{};
    c = *dialed;
  }
  auto ex = co_await asio::this_coro::executor;
  bool write_done = false;
  Error write_err;
  asio::co_spawn(
      ex,
      [&]() -> Task<void> {
        // Uneven pieces so chunks of every size appear.
        size_t off = 0, piece = 1;
        while (off < data.size()) {
          const size_t n = std::min(piece, data.size() - off);
          conn::IoResult w = co_await c->Write({data.data() + off, n});
          if (w.err) {
            write_err = w.err;
            break;
          }
          off += n;
          piece = piece * 3 + 7;
          if (piece > 100000) piece = 1;
        }
        write_done = true;
      },
      asio::detached);
  std::vector<uint8_t> got(data.size());
  size_t have = 0;
  while (have < got.size()) {
    conn::IoResult r = co_await c->Read({got.data() + have, got.size() - have});
    have += r.n;
    if (r.err) {
      ADD_FAILURE() << "read after " << have << " bytes: " << r.err.text();
      break;
    }
  }
  got.resize(have);
  EXPECT_FALSE(write_err) << write_err.text();
  c->Close();
  (void)write_done;
  co_return got;
}

Task<void> DatagramThrough(const Method& m, uint16_t server, uint16_t echo) {
  auto ex = co_await asio::this_coro::executor;
  udp::socket s(ex, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  auto pc = m.DialPacketConn(std::make_shared<conn::UdpConn>(std::move(s)),
                             conn::Addr::Udp(asio::ip::address_v4::loopback(), server));
  // A DNS-like query: id, flags, one question.
  const std::vector<uint8_t> query = {0x12, 0x34, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
                                      0x00, 0x00, 7,    'e',  'x',  'a',  'm',  'p',  'l',  'e',
                                      3,    'c',  'o',  'm',  0,    0,    1,    0,    1};
  const conn::Addr dest = conn::Addr::Udp(asio::ip::address_v4::loopback(), echo);
  // UDP may drop a datagram; a few tries.
  for (int attempt = 0; attempt < 5; ++attempt) {
    conn::IoResult w = co_await pc->WriteTo(query, dest);
    EXPECT_FALSE(w.err) << w.err.text();
    pc->SetReadDeadline(conn::Clock::now() + std::chrono::seconds(2));
    std::vector<uint8_t> buf(2048);
    conn::ReadFromResult r = co_await pc->ReadFrom(buf);
    if (r.err) continue;
    buf.resize(r.n);
    EXPECT_EQ(buf, query);
    EXPECT_EQ(r.addr.String(), dest.String());
    pc->Close();
    co_return;
  }
  ADD_FAILURE() << "no datagram came back";
  pc->Close();
}

void RunThrough(const std::string& method, uint16_t server, EchoServers& echo) {
  auto m = Method::New(method, kPassword);
  ASSERT_TRUE(m.ok()) << m.error().text();
  const auto data = RandomBytes(kTransfer);
  asio::io_context ioc;
  for (bool early : {false, true}) {
    auto got = conn::RunTask(ioc, EchoThrough(**m, server, echo.TcpPort(), early, data));
    EXPECT_EQ(got.size(), data.size()) << method << (early ? " early" : "");
    EXPECT_TRUE(got == data) << method << (early ? " early" : "") << ": bytes differ";
  }
  conn::RunTask(ioc, DatagramThrough(**m, server, echo.UdpPort()));
}

class SsServer : public testing::TestWithParam<const char*> {};

TEST_P(SsServer, CarriesStreamAndDatagram) {
  EchoServers echo;
  const uint16_t port = FreePort();
  Process server({"ss-server", "-s", "127.0.0.1", "-p", std::to_string(port), "-k", kPassword, "-m",
                  GetParam(), "-u"});
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(WaitListening(port));
  RunThrough(GetParam(), port, echo);
}

INSTANTIATE_TEST_SUITE_P(Methods, SsServer,
                         testing::Values("aes-128-gcm", "aes-192-gcm", "aes-256-gcm",
                                         "chacha20-ietf-poly1305", "xchacha20-ietf-poly1305",
                                         "rc4-md5", "aes-128-cfb", "aes-192-cfb", "aes-256-cfb",
                                         "aes-128-ctr", "aes-192-ctr", "aes-256-ctr", "chacha20",
                                         "chacha20-ietf"),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (auto& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

class V2ray : public testing::TestWithParam<const char*> {};

TEST_P(V2ray, CarriesStreamAndDatagram) {
  EchoServers echo;
  const uint16_t port = FreePort();
  const auto dir = std::filesystem::temp_directory_path() /
                   ("ss-v2ray-" + std::to_string(getpid()) + "-" + std::to_string(port));
  std::filesystem::create_directories(dir);
  const auto config = dir / "config.json";
  std::ofstream(config)
      << R"({"log":{"loglevel":"warning"},"inbounds":[{"listen":"127.0.0.1","port":)" << port
      << R"(,"protocol":"shadowsocks","settings":{"method":")" << GetParam() << R"(","password":")"
      << kPassword << R"(","network":"tcp,udp"}}],"outbounds":[{"protocol":"freedom"}]})";
  {
    Process server({"v2ray", "-config", config.string()});
    ASSERT_TRUE(server.Started());
    ASSERT_TRUE(WaitListening(port));
    RunThrough(GetParam(), port, echo);
  }
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Methods, V2ray,
                         testing::Values("aes-128-gcm", "aes-256-gcm", "chacha20-ietf-poly1305",
                                         "none"),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (auto& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

}  // namespace
}  // namespace tarsel::transport::shadowsocks::method

// Real Shadowsocks servers from Debian (ss-server of shadowsocks-libev, v2ray's Shadowsocks
// inbound) carry a 1 MiB echo exchange and a UDP datagram to local echo servers, for every
// method each server speaks.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "common/net/conn/tcp_conn.h"
#include "common/net/conn/udp_conn.h"
#include "support/echo_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "transport/shadowsocks/method/method.h"

namespace tarsel::transport::shadowsocks::method {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using conn::Task;
namespace nt = nerovik::testing;

constexpr char kPassword[] = "interop-secret";
constexpr size_t kTransfer = 1 << 20;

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
  // The writer refers to this frame: closing ends a write still waiting, and the frame stays
  // until the writer has let go of it.
  c->Close();
  asio::steady_timer tick(ex);
  while (!write_done) {
    tick.expires_after(std::chrono::milliseconds(5));
    co_await tick.async_wait(asio::use_awaitable);
  }
  EXPECT_FALSE(write_err) << write_err.text();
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

void RunThrough(const std::string& method, uint16_t server, uint16_t echo) {
  auto m = Method::New(method, kPassword);
  ASSERT_TRUE(m.ok()) << m.error().text();
  const auto data = RandomBytes(kTransfer);
  asio::io_context ioc;
  for (bool early : {false, true}) {
    auto got = conn::RunTask(ioc, EchoThrough(**m, server, echo, early, data));
    EXPECT_EQ(got.size(), data.size()) << method << (early ? " early" : "");
    EXPECT_TRUE(got == data) << method << (early ? " early" : "") << ": bytes differ";
  }
  conn::RunTask(ioc, DatagramThrough(**m, server, echo));
}

class SsServer : public testing::TestWithParam<const char*> {};

TEST_P(SsServer, CarriesStreamAndDatagram) {
  nt::EchoServer echo;
  const uint16_t port = nt::FreePort();
  nt::PeerProcess server({"ss-server", "-s", "127.0.0.1", "-p", std::to_string(port), "-k",
                          kPassword, "-m", GetParam(), "-u"});
  ASSERT_TRUE(server.WaitListening(port));
  RunThrough(GetParam(), port, echo.Port());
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
  nt::EchoServer echo;
  const uint16_t port = nt::FreePort();
  nt::TempDir dir("ss-v2ray");
  const std::string config = dir.Write(
      "config.json",
      std::string(R"({"log":{"loglevel":"warning"},"inbounds":[{"listen":"127.0.0.1","port":)") +
          std::to_string(port) + R"(,"protocol":"shadowsocks","settings":{"method":")" +
          GetParam() + R"(","password":")" + kPassword +
          R"(","network":"tcp,udp"}}],"outbounds":[{"protocol":"freedom"}]})");
  nt::PeerProcess server({"v2ray", "-config", config});
  ASSERT_TRUE(server.WaitListening(port));
  RunThrough(GetParam(), port, echo.Port());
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

#include "listener/snell/server.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "adapter/outbound/register.h"
#include "adapter/parser.h"
#include "common/net/conn/run_for_test.h"
#include "common/structure/value.h"
#include "context/cancel/context.h"
#include "listener/sockets/fake_tunnel_for_test.h"
#include "support/echo_server.h"
#include "transport/shadowsocks/crypto/read_full.h"
#include "transport/shadowsocks/shadowaead/stream.h"
#include "transport/snell/header.h"
#include "transport/snell/stream.h"

namespace tarsel::listener::snell {
namespace {

namespace asio = boost::asio;
namespace nc = common::net::conn;
namespace nt = nerovik::testing;
using transport::shadowsocks::crypto::ReadFull;

// Accepts `count` connections and serves each as the listener does.
nc::Task<void> AcceptSnell(asio::ip::tcp::acceptor& acceptor, int count, ServerSettings settings,
                           std::shared_ptr<constant::Tunnel> tunnel, int* accepted) {
  for (int i = 0; i < count; ++i) {
    nc::ConnPtr c =
        std::make_shared<nc::TcpConn>(co_await acceptor.async_accept(asio::use_awaitable));
    ++*accepted;
    asio::co_spawn(acceptor.get_executor(), ServeConn(c, c, settings, tunnel, {}), asio::detached);
  }
}

nc::Task<std::string> EchoThroughAdapter(std::shared_ptr<adapter::Proxy> p, uint16_t port) {
  auto metadata = std::make_shared<constant::Metadata>();
  metadata->NetWork = constant::TCP;
  metadata->Host = "127.0.0.1";
  metadata->DstPort = port;
  auto c = co_await p->DialContext(context::Context::Background(), metadata);
  if (!c) co_return c.error().text();
  (*c)->SetDeadline(nc::Clock::now() + std::chrono::seconds(10));
  const std::vector<uint8_t> data = {'e', 'c', 'h', 'o'};
  if (auto w = co_await (*c)->Write(data); w.err) co_return w.err.text();
  std::vector<uint8_t> buf(4);
  auto r = co_await ReadFull(**c, buf);
  (*c)->Close();
  if (r.err) co_return r.err.text();
  co_return std::string(buf.begin(), buf.end());
}

TEST(SnellServer, AdapterOfEachVersionReachesTheTarget) {
  nt::EchoServer echo;
  // A port where nothing listens: the tunnel's dial fails and nothing comes back.
  uint16_t closed_port = 0;
  {
    asio::io_context probe;
    asio::ip::tcp::acceptor a(probe, {asio::ip::address_v4::loopback(), 0});
    closed_port = a.local_endpoint().port();
  }
  struct Case {
    int client_version;
    int server_version;
    bool closed_target;
    std::string want;
  };
  const Case cases[] = {
      {1, 1, false, "echo"},
      {2, 2, false, "echo"},
      {3, 3, false, "echo"},
      {4, 4, false, "echo"},
      {4, 5, false, "echo"},
      {4, 4, true, "server reported code: 101, message: Remote EOF"},
      {1, 1, true, "server reported code: 101, message: Remote EOF"},
      {4, 3, false, "wrong framing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.client_version) + "->" + std::to_string(c.server_version) +
                 (c.closed_target ? " closed target" : ""));
    asio::io_context ioc;
    asio::ip::tcp::acceptor acceptor(ioc, {asio::ip::address_v4::loopback(), 0});
    auto tunnel = std::make_shared<testing::FakeTunnel>();
    int accepted = 0;
    asio::co_spawn(
        ioc, AcceptSnell(acceptor, 1, {.psk = "k", .version = c.server_version}, tunnel, &accepted),
        asio::detached);
    adapter::outbound::RegisterProxyTypes();
    auto entry = common::structure::FromJSON(
        R"({"name":"s","type":"snell","server":"127.0.0.1","psk":"k","port":)" +
        std::to_string(acceptor.local_endpoint().port()) + R"(,"version":)" +
        std::to_string(c.client_version) + "}");
    ASSERT_TRUE(entry.ok());
    auto p = adapter::ParseProxy(*entry);
    ASSERT_TRUE(p.ok()) << p.error().text();
    const std::string got =
        nc::RunTask(ioc, EchoThroughAdapter(*p, c.closed_target ? closed_port : echo.Port()));
    if (c.want == "wrong framing") {
      EXPECT_NE(got, "echo");
      EXPECT_TRUE(tunnel->Tcp().empty());
      continue;
    }
    EXPECT_EQ(got, c.want);
    ASSERT_EQ(tunnel->Tcp().size(), 1u);
    const constant::Metadata m = tunnel->Tcp()[0];
    EXPECT_EQ(m.Type, constant::SNELL);
    ASSERT_TRUE(m.DstIP.has_value());
    EXPECT_EQ(m.DstIP->to_string(), "127.0.0.1");
    EXPECT_TRUE(m.Host.empty());
  }
}

// Two reusable requests one after the other on one connection, as a pooled client sends them.
nc::Task<std::string> TwoRequestsOnOneSession(uint16_t server, uint16_t target, int version) {
  auto raw = co_await nc::DialTcp({asio::ip::address_v4::loopback(), server});
  if (!raw) co_return raw.error().text();
  (*raw)->SetDeadline(nc::Clock::now() + std::chrono::seconds(10));
  transport::snell::ClientConn s(
      transport::snell::EncryptedConn(*raw, std::vector<uint8_t>{'k'}, version));
  std::string out;
  for (const std::string word : {"one", "two"}) {
    if (Error e =
            co_await transport::snell::WriteHeaderWithReuse(s, "127.0.0.1", target, version, true))
      co_return e.text();
    if (auto w = co_await s.Write(nc::Bytes(word)); w.err) co_return w.err.text();
    std::vector<uint8_t> buf(word.size());
    if (auto r = co_await ReadFull(s, buf); r.err) co_return r.err.text();
    out += std::string(buf.begin(), buf.end()) + " ";
    // End this request; the server ends its response once the target has closed.
    if (auto w = co_await s.Write({}); w.err) co_return w.err.text();
    std::vector<uint8_t> rest(16);
    auto r = co_await s.Read(rest);
    if (r.err != transport::shadowsocks::shadowaead::kZeroChunk)
      co_return "no end of response: " + r.err.text();
    s.ExpectReply();
  }
  co_return out;
}

TEST(SnellServer, ReusableRequestsShareOneConnection) {
  nt::EchoServer echo;
  for (int version : {2, 4}) {
    SCOPED_TRACE(version);
    asio::io_context ioc;
    asio::ip::tcp::acceptor acceptor(ioc, {asio::ip::address_v4::loopback(), 0});
    auto tunnel = std::make_shared<testing::FakeTunnel>();
    int accepted = 0;
    asio::co_spawn(ioc,
                   AcceptSnell(acceptor, 1, {.psk = "k", .version = version}, tunnel, &accepted),
                   asio::detached);
    EXPECT_EQ(nc::RunTask(ioc, TwoRequestsOnOneSession(acceptor.local_endpoint().port(),
                                                       echo.Port(), version)),
              "one two ");
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(tunnel->Tcp().size(), 2u);
  }
}

}  // namespace
}  // namespace tarsel::listener::snell

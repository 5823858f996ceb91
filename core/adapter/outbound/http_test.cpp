// The CONNECT exchange of the HTTP adapter against a scripted proxy: the request it writes,
// what each status means, bytes that arrive behind the response head, and headers that would
// split the request.
#include "adapter/outbound/http.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "adapter/outbound/connect_reply.h"
#include "common/net/conn/run_for_test.h"
#include "context/cancel/context.h"

namespace tarsel::adapter::outbound {
namespace {

namespace nc = common::net::conn;
using constant::Task;

struct Exchange {
  std::string request;  // what the proxy received
  std::string result;   // the error, or "ok:" and the first bytes read through the tunnel
};

// Runs StreamConnContext against a proxy that answers `reply` and then closes.
Exchange Connect(const HttpOption& option, const constant::Metadata& target, std::string reply) {
  boost::asio::io_context ioc;
  auto pair = nc::RunTask(ioc, nc::TcpPair());
  auto adapter = NewHttp(option);
  EXPECT_TRUE(adapter.ok());
  Exchange out;
  auto proxy = [&, server = pair.second]() -> Task<void> {
    std::vector<uint8_t> buf(4096);
    while (out.request.find("\r\n\r\n") == std::string::npos) {
      nc::IoResult r = co_await server->Read(buf);
      out.request.append(buf.begin(), buf.begin() + r.n);
      if (r.err) co_return;
    }
    co_await server->Write(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(reply.data()), reply.size()));
    server->Close();
  };
  boost::asio::co_spawn(ioc, proxy(), boost::asio::detached);
  auto client = [&]() -> Task<std::string> {
    auto m = std::make_shared<constant::Metadata>(target);
    auto c = co_await (*adapter)->StreamConnContext(context::cancel::Context::Background(),
                                                    pair.first, m);
    if (!c) co_return c.error().text();
    std::vector<uint8_t> buf(64);
    nc::IoResult r = co_await (*c)->Read(buf);
    co_return "ok:" + std::string(buf.begin(), buf.begin() + r.n);
  };
  out.result = nc::RunTask(ioc, client());
  return out;
}

HttpOption Option() {
  HttpOption o;
  o.Name = "h";
  o.Server = "127.0.0.1";
  o.Port = 3128;
  return o;
}

constant::Metadata Target(std::string host, std::string ip, uint16_t port) {
  constant::Metadata m;
  m.Host = std::move(host);
  if (!ip.empty()) m.DstIP = boost::asio::ip::make_address(ip);
  m.DstPort = port;
  return m;
}

TEST(HttpTest, StatusDecidesTheOutcome) {
  struct Case {
    std::string reply;
    std::string want;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 Connection established\r\n\r\nSSH-2.0-early", "ok:SSH-2.0-early"},
      {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", "HTTP need auth"},
      {"HTTP/1.1 405 Method Not Allowed\r\n\r\n", "CONNECT method not allowed by proxy"},
      {"HTTP/1.1 204 No Content\r\n\r\n", "can not connect remote err code: 204"},
      {"HTTP/1.0 403 Forbidden\r\nContent-Length: 3\r\n\r\nno\n",
       "can not connect remote err code: 403"},
      {"HTTP/1.1 503 Service Unavailable\r\n\r\n", "503 Service Unavailable"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Connect(Option(), Target("example.com", "", 443), c.reply).result, c.want) << c.reply;
  }
  // A proxy that does not speak HTTP, or hangs up mid-head, fails the dial.
  EXPECT_NE(
      Connect(Option(), Target("example.com", "", 443), "SSH-2.0-x\r\n\r\n").result.rfind("ok:", 0),
      0u);
  EXPECT_EQ(Connect(Option(), Target("example.com", "", 443), "HTTP/1.1 200 OK\r\n").result, "EOF");
}

TEST(HttpTest, RequestCarriesTargetHeadersAndCredentials) {
  const std::string ok = "HTTP/1.1 200 OK\r\n\r\n";
  auto v6 = Connect(Option(), Target("", "2001:db8::1", 443), ok).request;
  EXPECT_EQ(v6.rfind("CONNECT [2001:db8::1]:443 HTTP/1.1\r\n", 0), 0u) << v6;
  EXPECT_NE(v6.find("\r\nHost: [2001:db8::1]:443\r\n"), std::string::npos);
  EXPECT_NE(v6.find("\r\nProxy-Connection: Keep-Alive\r\n"), std::string::npos);
  EXPECT_EQ(v6.find("Proxy-Authorization"), std::string::npos);

  HttpOption agents = Option();
  agents.Headers = {{"User-Agent", "mine"}, {"user-agent", "lower"}};
  auto a = Connect(agents, Target("example.com", "", 80), ok).request;
  EXPECT_NE(a.find("\r\nUser-Agent: mine\r\n"), std::string::npos);
  EXPECT_NE(a.find("\r\nuser-agent: lower\r\n"), std::string::npos);
  EXPECT_EQ(a.find("Boost"), std::string::npos) << "the built-in agent is replaced";

  HttpOption userOnly = Option();
  userOnly.UserName = "alice";
  EXPECT_EQ(
      Connect(userOnly, Target("example.com", "", 80), ok).request.find("Proxy-Authorization"),
      std::string::npos);
  HttpOption both = userOnly;
  both.Password = "wonderland";
  EXPECT_NE(Connect(both, Target("example.com", "", 80), ok)
                .request.find("\r\nProxy-Authorization: Basic YWxpY2U6d29uZGVybGFuZA==\r\n"),
            std::string::npos);
}

TEST(HttpTest, HeadersThatWouldSplitTheRequestAreRefused) {
  const std::pair<std::string, std::string> bad[] = {
      {"X-A", "v\r\nX-Injected: 1"}, {"X-B\n", "v"}, {std::string("X-C\0", 4), "v"}, {"X-D", "\r"}};
  for (const auto& [name, value] : bad) {
    HttpOption o = Option();
    o.Headers = {{name, value}};
    EXPECT_FALSE(NewHttp(o).ok()) << name;
  }
  HttpOption fine = Option();
  fine.Headers = {{"X-Ok", "a b:c"}};
  EXPECT_TRUE(NewHttp(fine).ok());
}

TEST(HttpTest, TlsServerNameAndJson) {
  HttpOption o = Option();
  o.Server = "proxy.example";
  o.TLS = true;
  o.SkipCertVerify = true;
  auto a = NewHttp(o);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ((*a)->Addr(), "proxy.example:3128");
  EXPECT_FALSE((*a)->SupportUDP());
  o.Basic.DialerProxy = "up";
  EXPECT_EQ((*NewHttp(o))->ProxyInfo().DialerProxy, "up");
}

TEST(ConnectReplyTest, HeadMayArriveInPieces) {
  std::string head = "HTTP/1.1 200 OK\r\nVia: x\r\n\r\nrest";
  auto bytes = [&](size_t n) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(head.data()), n);
  };
  EXPECT_FALSE(ParseConnectReplyHead(bytes(10)).complete);
  EXPECT_FALSE(ParseConnectReplyHead(bytes(10)).err);
  auto whole = ParseConnectReplyHead(bytes(head.size()));
  ASSERT_TRUE(whole.complete);
  EXPECT_EQ(whole.status, 200u);
  EXPECT_EQ(head.substr(whole.length), "rest");
  std::string huge = "HTTP/1.1 200 OK\r\nX: " + std::string(9000, 'a');
  EXPECT_TRUE(ParseConnectReplyHead(std::span<const uint8_t>(
                                        reinterpret_cast<const uint8_t*>(huge.data()), huge.size()))
                  .err);
}

}  // namespace
}  // namespace tarsel::adapter::outbound

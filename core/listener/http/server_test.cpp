#include "listener/http/server.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "adapter/inbound/policy.h"
#include "common/net/conn/run_for_test.h"
#include "common/net/conn/tcp_conn.h"
#include "common/net/relay.h"
#include "listener/http/headers.h"
#include "listener/sockets/fake_tunnel_for_test.h"

namespace tarsel::listener::http {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using asio::use_awaitable;
using asio::ip::tcp;
using common::net::conn::RunTask;
using common::net::conn::TcpConn;

// An origin server that answers each request with the request's own head as the body.
Task<void> ServeEcho(tcp::acceptor& acceptor) {
  for (;;) {
    auto sock = co_await acceptor.async_accept(use_awaitable);
    asio::co_spawn(
        acceptor.get_executor(),
        [s = std::move(sock)]() mutable -> Task<void> {
          boost::beast::flat_buffer buf;
          for (;;) {
            bhttp::request<bhttp::string_body> req;
            boost::system::error_code ec;
            co_await bhttp::async_read(s, buf, req, asio::redirect_error(use_awaitable, ec));
            if (ec) co_return;
            if (req[bhttp::field::upgrade] == "websocket") {
              // Switch protocols, then echo raw bytes.
              std::string sw =
                  "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                  "Connection: Upgrade\r\n\r\n";
              co_await asio::async_write(s, asio::buffer(sw), use_awaitable);
              char raw[256];
              size_t n = co_await s.async_read_some(asio::buffer(raw),
                                                    asio::redirect_error(use_awaitable, ec));
              if (!ec) co_await asio::async_write(s, asio::buffer(raw, n), use_awaitable);
              co_return;
            }
            std::ostringstream head;
            head << req.base();
            bhttp::response<bhttp::string_body> res{bhttp::status::ok, 11};
            if (req.target() == "/moved") {
              res.result(bhttp::status::moved_permanently);
              res.set(bhttp::field::location, "/elsewhere");
            }
            res.body() = head.str() + req.body();
            res.prepare_payload();
            co_await bhttp::async_write(s, res, asio::redirect_error(use_awaitable, ec));
            if (ec) co_return;
          }
        },
        asio::detached);
  }
}

class HttpListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    origin_.open(tcp::v4());
    origin_.bind({asio::ip::make_address("127.0.0.1"), 0});
    origin_.listen();
    asio::co_spawn(ioc_, ServeEcho(origin_), asio::detached);
  }
  void Start(auth::AuthenticatorPtr a) {
    config::AuthServer config;
    config.Listen = "127.0.0.1:0";
    config.AuthStore = auth::NewAuthStore(std::move(a));
    auto l = NewWithConfig(ioc_.get_executor(), adapter::inbound::NewListenConfig(), tunnel_,
                           {adapter::inbound::WithInName("web")}, config);
    ASSERT_TRUE(l) << l.error().text();
    listener_ = *l;
  }
  std::vector<std::string> Users() {
    std::vector<std::string> out;
    for (const auto& m : tunnel_->Tcp())
      out.push_back(m.InUser);
    return out;
  }
  uint16_t ListenerPort() {
    auto addr = listener_->Address();
    return static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));
  }
  std::string OriginHost() {
    return "127.0.0.1:" + std::to_string(origin_.local_endpoint().port());
  }

  // Sends `requests` on one connection and reads `count` responses.
  std::vector<bhttp::response<bhttp::string_body>> Exchange(std::vector<std::string> requests,
                                                            std::string expect_line = "") {
    std::vector<bhttp::response<bhttp::string_body>> out;
    RunTask(ioc_, [&]() -> Task<void> {
      tcp::socket s(ioc_);
      co_await s.async_connect({asio::ip::make_address("127.0.0.1"), ListenerPort()},
                               use_awaitable);
      boost::beast::flat_buffer buf;
      for (const auto& r : requests) {
        co_await asio::async_write(s, asio::buffer(r), use_awaitable);
        if (!expect_line.empty()) {
          std::string line;
          co_await asio::async_read(s, asio::dynamic_buffer(line),
                                    asio::transfer_exactly(expect_line.size()), use_awaitable);
          EXPECT_EQ(line, expect_line);
          expect_line.clear();
        }
        bhttp::response<bhttp::string_body> res;
        boost::system::error_code ec;
        co_await bhttp::async_read(s, buf, res, asio::redirect_error(use_awaitable, ec));
        if (ec) break;
        out.push_back(std::move(res));
      }
      listener_->Close();
      origin_.close();
    }());
    return out;
  }

  asio::io_context ioc_;
  tcp::acceptor origin_{ioc_};
  std::shared_ptr<Listener> listener_;
  std::shared_ptr<listener::testing::FakeTunnel> tunnel_ =
      std::make_shared<listener::testing::FakeTunnel>();
};

TEST_F(HttpListenerTest, AsksForCredentialsThenServesOnTheSameConnection) {
  Start(auth::NewAuthenticator({{"alice", "secret"}}));
  std::string get = "GET http://" + OriginHost() + "/a HTTP/1.1\r\nHost: " + OriginHost() +
                    "\r\nProxy-Connection: keep-alive\r\n";
  auto res = Exchange({
      get + "\r\n",
      // "YWxpY2U6c2VjcmV0" is alice:secret; the scheme word's case does not matter.
      get + "Proxy-Authorization: bASIC YWxpY2U6c2VjcmV0\r\nConnection: keep-alive, X-Drop\r\n"
            "X-Drop: 1\r\nX-Keep: 2\r\n\r\n",
      get + "\r\n",  // trusted from now on
  });
  ASSERT_EQ(res.size(), 3u);
  EXPECT_EQ(res[0].result_int(), 407);
  EXPECT_EQ(res[0][bhttp::field::proxy_authenticate], "Basic");
  EXPECT_EQ(res[0]["Proxy-Connection"], "keep-alive");
  EXPECT_EQ(res[1].result_int(), 200);
  const std::string& seen = res[1].body();
  EXPECT_NE(seen.find("GET /a HTTP/1.1"), std::string::npos) << seen;
  EXPECT_NE(seen.find("X-Keep: 2"), std::string::npos) << seen;
  for (const char* gone : {"X-Drop", "Proxy-Authorization", "Proxy-Connection", "Connection:"})
    EXPECT_EQ(seen.find(gone), std::string::npos) << gone << " in " << seen;
  EXPECT_EQ(res[2].result_int(), 200);
  EXPECT_EQ(Users(), (std::vector<std::string>{"alice", ""}))
      << "the user changed, so a new upstream stream carries it";
  EXPECT_EQ(tunnel_->Tcp()[0].Type, constant::HTTP);
  EXPECT_EQ(tunnel_->Tcp()[0].InName, "web");
}

TEST_F(HttpListenerTest, RefusesBadCredentials) {
  Start(auth::NewAuthenticator({{"alice", "secret"}}));
  std::string get = "GET http://" + OriginHost() + "/ HTTP/1.1\r\nProxy-Connection: keep-alive\r\n";
  auto res = Exchange({
      get + "Proxy-Authorization: Basic YWxpY2U6d3Jvbmc=\r\n\r\n",  // alice:wrong
      get + "Proxy-Authorization: Basic YWxpY2U=\r\n\r\n",          // no colon
      get + "Proxy-Authorization: Basic !!!!\r\n\r\n",
  });
  ASSERT_EQ(res.size(), 3u);
  for (const auto& r : res)
    EXPECT_EQ(r.result_int(), 403);
  EXPECT_TRUE(Users().empty());
}

TEST_F(HttpListenerTest, ClosesWithoutProxyKeepAliveAndRejectsOriginForm) {
  Start(nullptr);
  auto res =
      Exchange({"GET /path HTTP/1.1\r\nHost: example.com\r\n\r\n", "GET / HTTP/1.1\r\n\r\n"});
  ASSERT_EQ(res.size(), 1u);
  EXPECT_EQ(res[0].result_int(), 400);
  EXPECT_EQ(res[0].reason(), "Bad Request");
  EXPECT_EQ(res[0][bhttp::field::connection], "close");
}

TEST_F(HttpListenerTest, PassesRedirectsAndChunkedBodies) {
  Start(nullptr);
  std::string head =
      " http://" + OriginHost() + "/moved HTTP/1.1\r\nProxy-Connection: keep-alive\r\n";
  auto res = Exchange({
      "GET" + head + "\r\n",
      "POST" + head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
  });
  ASSERT_EQ(res.size(), 2u);
  EXPECT_EQ(res[0].result_int(), 301);
  EXPECT_EQ(res[0][bhttp::field::location], "/elsewhere");
  // The body reached the origin with framing of its own.
  EXPECT_NE(res[1].body().find("Content-Length: 5"), std::string::npos) << res[1].body();
  EXPECT_TRUE(res[1].body().ends_with("hello"));
}

TEST_F(HttpListenerTest, ConnectHandsTheStreamOverWithEarlyBytes) {
  Start(nullptr);
  std::string inner = "GET /inside HTTP/1.1\r\nHost: x\r\n\r\n";
  const uint16_t origin_port = origin_.local_endpoint().port();
  auto res = Exchange({"CONNECT " + OriginHost() + " HTTP/1.0\r\n\r\n" + inner},
                      "HTTP/1.0 200 Connection established\r\n\r\n");
  ASSERT_EQ(res.size(), 1u);
  EXPECT_NE(res[0].body().find("GET /inside"), std::string::npos);
  ASSERT_EQ(tunnel_->Tcp().size(), 1u);
  EXPECT_EQ(tunnel_->Tcp()[0].Type, constant::HTTPS);
  EXPECT_EQ(tunnel_->Tcp()[0].DstPort, origin_port);
}

TEST_F(HttpListenerTest, RelaysAnUpgrade) {
  Start(nullptr);
  std::string reply;
  std::vector<bhttp::response<bhttp::string_body>> refused;
  RunTask(ioc_, [&]() -> Task<void> {
    tcp::socket s(ioc_);
    co_await s.async_connect({asio::ip::make_address("127.0.0.1"), ListenerPort()}, use_awaitable);
    std::string req = "GET http://" + OriginHost() +
                      "/ws HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\nping";
    co_await asio::async_write(s, asio::buffer(req), use_awaitable);
    boost::system::error_code ec;
    co_await asio::async_read(s, asio::dynamic_buffer(reply),
                              asio::redirect_error(use_awaitable, ec));
    listener_->Close();
    origin_.close();
  }());
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 101")) << reply;
  EXPECT_TRUE(reply.ends_with("\r\n\r\nping")) << reply;
}

TEST(HttpHeaders, DropsOnlyPort80FromHost) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"example.com:80", "example.com"},
               {"[::1]:80", "[::1]"},
               {"example.com:8080", "example.com:8080"},
               {"example.com", "example.com"},
               {"::1", "::1"}};
  for (const auto& c : cases)
    EXPECT_EQ(RemoveExtraHTTPHostPort(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tarsel::listener::http

// The WebSocket route of the web front on a loopback connection: what is not an upgrade on the
// configured path gets the web server's 404 and never reaches the protocol; an upgrade on it
// hands the stream on, with no separate socket.
#include "listener/webfront/webfront.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/net/conn/run_for_test.h"

namespace tarsel::listener::webfront {
namespace {

namespace asio = boost::asio;
namespace conn = common::net::conn;

constexpr char kUpgradeFields[] =
    "Host: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

struct Served {
  int streams = 0;
  bool with_socket = false;
};

conn::Task<void> CloseStream(conn::ConnPtr stream) {
  stream->Close();
  co_return;
}

// Sends `request` to a front on "/ws" and returns everything written back until the end.
std::string Exchange(const std::string& request, Served& served) {
  auto front = std::make_shared<Front>();
  front->ws_path = "/ws";
  front->serve_stream = [&served](conn::ConnPtr stream, conn::ConnPtr socket) {
    ++served.streams;
    served.with_socket = socket != nullptr;
    return CloseStream(std::move(stream));
  };
  asio::io_context ioc;
  return conn::RunTask(ioc, [&]() -> conn::Task<std::string> {
    auto pair = co_await conn::TcpPair();
    const conn::Executor ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, HandleWebsocket(pair.second, front), asio::detached);
    pair.first->SetDeadline(conn::Clock::now() + std::chrono::seconds(5));
    co_await pair.first->Write(conn::Bytes(request));
    std::string answer;
    std::vector<uint8_t> buf(4096);
    for (;;) {
      conn::IoResult r = co_await pair.first->Read(buf);
      answer += conn::Text(std::span(buf).first(r.n));
      if (r.err) break;
    }
    pair.first->Close();
    co_return answer;
  }());
}

TEST(WebFront, RequestsOffTheRouteGetNotFound) {
  struct Case {
    const char* name;
    std::string request;
  };
  const Case cases[] = {
      {"upgrade on another path", std::string("GET /other HTTP/1.1\r\n") + kUpgradeFields},
      {"upgrade on a longer path", std::string("GET /ws/x HTTP/1.1\r\n") + kUpgradeFields},
      {"plain request on the path", "GET /ws HTTP/1.1\r\nHost: x\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Served served;
    EXPECT_EQ(Exchange(c.request, served),
              "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(served.streams, 0);
  }
}

TEST(WebFront, UpgradeOnThePathHandsTheStreamOn) {
  Served served;
  // The query (early data settings of some clients) is not part of the path.
  const std::string answer =
      Exchange(std::string("GET /ws?ed=2048 HTTP/1.1\r\n") + kUpgradeFields, served);
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 101");
  EXPECT_NE(answer.find("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos) << answer;
  EXPECT_EQ(served.streams, 1);
  EXPECT_FALSE(served.with_socket);
}

}  // namespace
}  // namespace tarsel::listener::webfront

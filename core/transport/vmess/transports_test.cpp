// HTTP obfuscation and the HTTP/2 transport against small loopback servers.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <set>

#include "common/net/conn/errors.h"
#include "common/net/conn/run_for_test.h"
#include "component/httpserver/server.h"
#include "transport/vmess/h2_conn.h"
#include "transport/vmess/http_conn.h"

namespace tarsel::transport::vmess {
namespace {
namespace asio = boost::asio;
using common::net::conn::Bytes;
using common::net::conn::RunTask;
using common::net::conn::Task;
using common::net::conn::TcpPair;
using common::net::conn::Text;

TEST(HttpObfuscation, RequestHeadAsConfigured) {
  struct Case {
    std::string name;
    HTTPConfig config;
    std::vector<std::string> allowed;  // the whole head is one of these
  };
  const Case cases[] = {
      {"empty path list sends /, defaults",
       {"", "example.com", {}, {}},
       {"GET / HTTP/1.1\r\nHost: example.com\r\nUser-Agent: Go-http-client/1.1\r\n"
        "Content-Length: 100\r\n\r\n"}},
      {"host from the Host list, not repeated; lower-case names canonical; sorted",
       {"POST",
        "ignored",
        {"/a"},
        {{"Host", {"h1"}}, {"connection", {"keep-alive"}}, {"accept-encoding", {"gzip"}}}},
       {"POST /a HTTP/1.1\r\nHost: h1\r\nUser-Agent: Go-http-client/1.1\r\n"
        "Content-Length: 100\r\nAccept-Encoding: gzip\r\nConnection: keep-alive\r\n\r\n"}},
      {"configured user agent; either path",
       {"GET", "h", {"/x", "/y"}, {{"User-Agent", {"ua"}}}},
       {"GET /x HTTP/1.1\r\nHost: h\r\nUser-Agent: ua\r\nContent-Length: 100\r\n\r\n",
        "GET /y HTTP/1.1\r\nHost: h\r\nUser-Agent: ua\r\nContent-Length: 100\r\n\r\n"}},
  };
  for (const auto& c : cases) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
      std::string head = BuildRequestHead(c.config, 100);
      EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), head), c.allowed.end())
          << c.name << "\n"
          << head;
      seen.insert(head);
    }
    EXPECT_EQ(seen.size(), c.allowed.size()) << c.name;  // every choice gets drawn
  }
}

TEST(HttpObfuscation, FirstWriteIsTheRequestFirstReadSkipsAnyAnswerHead) {
  asio::io_context ioc;
  RunTask(ioc, [&]() -> Task<void> {
    auto pair = co_await TcpPair();
    HTTPConfig config;
    config.Host = "example.com";
    auto conn = StreamHTTPConn(pair.first, config);
    std::string payload(100, 'p');
    auto w = co_await conn->Write(Bytes(payload));
    EXPECT_EQ(w.n, 100u);
    auto w2 = co_await conn->Write(Bytes(std::string(50, 'q')));
    EXPECT_EQ(w2.n, 50u);
    std::string expected = BuildRequestHead(config, 100) + payload + std::string(50, 'q');
    std::string got;
    std::vector<uint8_t> chunk(4096);
    while (got.size() < expected.size()) {
      auto r = co_await pair.second->Read(chunk);
      got.append(chunk.begin(), chunk.begin() + static_cast<long>(r.n));
      if (r.err) break;
    }
    EXPECT_EQ(got, expected);
    // A 404 with headers, and data in the same segment as the head.
    co_await pair.second->Write(Bytes("HTTP/1.1 404 Not Found\r\nX-A: b\r\n\r\ndata"));
    auto r = co_await conn->Read(chunk);
    EXPECT_EQ(Text({chunk.data(), r.n}), "data");
    co_await pair.second->Write(Bytes("more"));
    r = co_await conn->Read(chunk);
    EXPECT_EQ(Text({chunk.data(), r.n}), "more");
  }());
}

TEST(HttpObfuscation, AnswerHeadThatIsNotOneOrIsTooLargeFailsTheFirstRead) {
  struct Case {
    std::string answer;
    std::string error;
  };
  const Case cases[] = {
      {"SSH-2.0-x\r\n\r\n", "malformed HTTP response \"SSH-2.0-x\""},
      {"HTTP/1.1 200 OK\r\nno colon\r\n\r\n", "malformed MIME header line: no colon"},
      {"HTTP/1.1 200 OK\r\nX: " + std::string(kMaxAnswerHead, 'a') + "\r\n\r\n",
       "http: answer head larger than 65536 bytes"},
  };
  for (const auto& c : cases) {
    asio::io_context ioc;
    auto got = RunTask(ioc, [&]() -> Task<std::string> {
      auto pair = co_await TcpPair();
      auto conn = StreamHTTPConn(pair.first, HTTPConfig{});
      co_await pair.second->Write(Bytes(c.answer));
      std::vector<uint8_t> chunk(16);
      auto r = co_await conn->Read(chunk);
      co_return r.err.text();
    }());
    EXPECT_EQ(got, c.error);
  }
}

// Answers every request at once and echoes its body.
Task<void> Echo(component::http2::ServerRequest& request,
                component::http2::ResponseWriter& response) {
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(component::http2::GetField(request.fields, "accept-encoding"), "identity");
  response.Header().emplace_back("x-path", request.path + " " + request.authority);
  co_await response.WriteHeader(200);
  std::vector<uint8_t> chunk(16384);
  for (;;) {
    auto r = co_await request.body->Read(chunk);
    if (r.n > 0) co_await response.Write({chunk.data(), r.n});
    if (r.err) co_return;
  }
}

Task<void> ServeTransport(common::net::conn::ConnPtr conn,
                          const component::httpserver::ServerOptions* o) {
  co_await component::httpserver::ServeConn(conn, Echo, *o);
}

TEST(Http2Transport, OneRequestCarriesTheStreamBothWays) {
  asio::io_context ioc;
  component::httpserver::ServerOptions options;
  RunTask(ioc, [&]() -> Task<void> {
    auto pair = co_await TcpPair();
    asio::co_spawn(ioc, ServeTransport(pair.second, &options), asio::detached);
    H2Config config;
    config.Hosts.push_back("a.example");
    config.Path = "/tunnel";
    auto conn = co_await StreamH2Conn(nullptr, pair.first, config);
    EXPECT_TRUE(conn.ok());
    auto w = co_await (*conn)->Write(Bytes("ping"));
    EXPECT_FALSE(w.err) << w.err.text();
    std::vector<uint8_t> chunk(64);
    auto r = co_await (*conn)->Read(chunk);
    EXPECT_EQ(Text({chunk.data(), r.n}), "ping");
    EXPECT_EQ((*conn)->ClientConn().ActiveStreams(), 1);
    (*conn)->Close();
  }());
}

TEST(Http2Transport, NoHostsFailsAtFirstUseAndCloseWithoutUseOnlyCloses) {
  asio::io_context ioc;
  RunTask(ioc, [&]() -> Task<void> {
    auto pair = co_await TcpPair();
    H2Config config;
    config.Path = "/";
    auto conn = co_await StreamH2Conn(nullptr, pair.first, config);
    EXPECT_TRUE(conn.ok());  // not when the transport is made
    std::vector<uint8_t> chunk(8);
    auto r = co_await (*conn)->Read(chunk);
    EXPECT_EQ(r.err.text(), "hosts is empty");
    auto w = co_await (*conn)->Write(Bytes("x"));
    EXPECT_EQ(w.err.text(), "hosts is empty");
    EXPECT_EQ(w.n, 0u);
    (*conn)->Close();
    // The peer sees the preface and settings, then the end: no request was made.
    std::string seen;
    std::vector<uint8_t> buf(4096);
    for (;;) {
      auto got = co_await pair.second->Read(buf);
      seen.append(buf.begin(), buf.begin() + static_cast<long>(got.n));
      if (got.err) break;
    }
    EXPECT_EQ(seen.rfind("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 0), 0u);
    EXPECT_EQ(seen.find(":path"), std::string::npos);
  }());
}

}  // namespace
}  // namespace tarsel::transport::vmess

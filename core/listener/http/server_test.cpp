/*
 * Drives the HTTP listener over loopback sockets, with an origin server in the same process behind
 * a fake tunnel, and checks what the client receives, what the origin was sent and which streams
 * the tunnel was given. Origin, listener and client coroutines share one io_context that RunTask
 * drives, so a fixture test calls Start first and closes listener and acceptor at the end of its
 * client coroutine. The origin's usual answer repeats the request it got, so a response body shows
 * what the proxy forwarded. Exchange serves plain request and response pairs; tests about raw
 * bytes or the end of a stream open their own sockets.
 */
#include "listener/http/server.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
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

// Answers the origin gives as they are, by request path; "close" ends the connection after it.
// A '|' in an answer is a 20 ms pause: the reader on the other side gets the pieces apart.
struct CannedAnswer {
  const char* path;
  const char* answer;
  bool close;
};
const CannedAnswer kCanned[] = {
    {"/chunked",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;x=1\r\n "
     "world\r\n0\r\n\r\n",
     false},
    // An empty chunked body: the last chunk's size line alone, then its end a byte at a time.
    {"/chunked-slowly", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n|\r|\n", false},
    {"/eof", "HTTP/1.1 200 OK\r\n\r\nhello world", true},
    // Promises to stay open and closes: what an idle keep-alive connection meets later.
    {"/once", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nonce", true},
    // Refuses the body it was asked about, before it was sent.
    {"/reject", "HTTP/1.1 417 Expectation Failed\r\nContent-Length: 0\r\n\r\n", true},
};

// An origin server that answers each request with the request's own head as the body, gives
// "100 Continue" on "/continue", and the canned answers above.
Task<void> ServeEcho(tcp::acceptor& acceptor) {
  // Every connection gets a coroutine of its own, so an upstream stream that is kept open does not
  // hold up the next accept. Closing the acceptor ends the loop: the failed accept throws out of
  // the coroutine, and the detached completion ignores the exception.
  for (;;) {
    auto sock = co_await acceptor.async_accept(use_awaitable);
    asio::co_spawn(
        acceptor.get_executor(),
        [s = std::move(sock)]() mutable -> Task<void> {
          // Lives as long as the connection, because a read may take in bytes beyond the current
          // request. Those belong to the next request or, after an upgrade, to the echoed stream.
          // The parser, in contrast, is good for one message and is made anew each round.
          boost::beast::flat_buffer buf;
          for (;;) {
            bhttp::request_parser<bhttp::string_body> parser;
            boost::system::error_code ec;
            // Reads the head alone. The origin has to be able to answer "/continue" and "/reject"
            // while the client still holds its body back; reading the whole message here would
            // leave both sides waiting for each other.
            co_await bhttp::async_read_header(s, buf, parser,
                                              asio::redirect_error(use_awaitable, ec));
            if (ec) co_return;
            const std::string path(parser.get().target());
            const CannedAnswer* canned = nullptr;
            // Compares the whole target, so "/chunked" matches only if the proxy turned the
            // client's absolute URL into a bare path before it sent the request on.
            for (const auto& c : kCanned)
              if (path == c.path) canned = &c;
            // A canned answer never reads the request's body. An entry that keeps the connection
            // open must therefore be asked for without one, or the next round would take the
            // body's bytes for a request head.
            if (canned) {
              std::string_view answer = canned->answer;
              // Writes the piece before each '|', waits, then drops the piece and the mark. For
              // "/chunked-slowly" the head with "0\r\n" goes out first, then "\r", and the write
              // after the loop sends the final "\n". An answer without a mark skips the loop and
              // goes out in one write.
              for (size_t pause; !ec && (pause = answer.find('|')) != std::string_view::npos;) {
                co_await asio::async_write(s, asio::buffer(answer.substr(0, pause)),
                                           asio::redirect_error(use_awaitable, ec));
                asio::steady_timer timer(s.get_executor(), std::chrono::milliseconds(20));
                co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
                answer.remove_prefix(pause + 1);
              }
              if (!ec)
                co_await asio::async_write(s, asio::buffer(answer),
                                           asio::redirect_error(use_awaitable, ec));
              // Returning destroys the socket, which is the close that the other side sees.
              if (canned->close || ec) co_return;
              continue;
            }
            // Must come before the body is read below: a client that sent "Expect: 100-continue"
            // waits for this line before it sends its body.
            if (path == "/continue") {
              std::string line = "HTTP/1.1 100 Continue\r\n\r\n";
              co_await asio::async_write(s, asio::buffer(line), use_awaitable);
            }
            // Goes on with the same parser, so the head it already holds is kept and only the body
            // is still read. A body that breaks off sets the error and ends the connection without
            // an answer.
            co_await bhttp::async_read(s, buf, parser, asio::redirect_error(use_awaitable, ec));
            if (ec) co_return;
            auto req = parser.release();
            if (req[bhttp::field::upgrade] == "websocket") {
              // Switch protocols, then echo raw bytes.
              std::string sw =
                  "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                  "Connection: Upgrade\r\n\r\n";
              co_await asio::async_write(s, asio::buffer(sw), use_awaitable);
              // Bytes that came with the request are already in the read buffer.
              if (buf.size() == 0) {
                auto room = buf.prepare(256);
                size_t n =
                    co_await s.async_read_some(room, asio::redirect_error(use_awaitable, ec));
                if (ec) co_return;
                buf.commit(n);
              }
              // One echo, then the return closes the stream. Tests that read an upgraded
              // connection to its end rely on this close to finish.
              co_await asio::async_write(s, buf.data(), use_awaitable);
              co_return;
            }
            std::ostringstream head;
            // Prints the request line, the fields and the closing blank line. With the body
            // appended below, a POST of "hello" comes back as text that ends with "\r\n\r\nhello",
            // which several tests look for.
            head << req.base();
            bhttp::response<bhttp::string_body> res{bhttp::status::ok, 11};
            if (req.target() == "/moved") {
              res.result(bhttp::status::moved_permanently);
              res.set(bhttp::field::location, "/elsewhere");
            }
            res.body() = head.str() + req.body();
            // Sets Content-Length from the finished body, so it has to follow the last change to
            // it. The length is what lets the same upstream connection carry another response.
            res.prepare_payload();
            co_await bhttp::async_write(s, res, asio::redirect_error(use_awaitable, ec));
            if (ec) co_return;
          }
        },
        asio::detached);
  }
}

// Holds one origin, one fake tunnel and one listener for each test. The listener is not there
// until Start has run, since each test chooses its own authenticator.
class HttpListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    origin_.open(tcp::v4());
    // Port 0 lets the system choose a free port; OriginHost reads back the one it chose.
    origin_.bind({asio::ip::make_address("127.0.0.1"), 0});
    origin_.listen();
    // Only queued here: the origin begins to accept when a test runs the context. The socket
    // already listens, so connections made before that wait in its backlog.
    asio::co_spawn(ioc_, ServeEcho(origin_), asio::detached);
  }
  // Tests that pass nullptr expect to be served without being asked for credentials.
  void Start(auth::AuthenticatorPtr a) {
    config::AuthServer config;
    config.Listen = "127.0.0.1:0";
    config.AuthStore = auth::NewAuthStore(std::move(a));
    auto l =
        sockets::StartProxy(kProxyKind, ioc_.get_executor(), component::listen::NewListenConfig(),
                            tunnel_, {adapter::inbound::WithInName("web")}, config);
    ASSERT_TRUE(l) << l.error().text();
    listener_ = *l;
  }
  // One entry for each stream the tunnel was given, in order, not one for each request: a refused
  // request adds nothing, and neither does one sent over a kept upstream stream.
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
  // Asks the open acceptor for its endpoint, so tests call it before they close origin_; on a
  // closed acceptor local_endpoint throws.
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
      // Strictly one request, then one response: nothing is pipelined here. The first failed read
      // ends the loop, so the result is shorter than `requests` when the proxy closes early, and
      // callers check its size before they index it.
      for (const auto& r : requests) {
        co_await asio::async_write(s, asio::buffer(r), use_awaitable);
        if (!expect_line.empty()) {
          std::string line;
          // Takes exactly the expected number of bytes, 39 for the CONNECT answer, and no more.
          // What follows belongs to the tunnelled stream and has to stay in the socket for the
          // response parser, which reads through `buf`.
          co_await asio::async_read(s, asio::dynamic_buffer(line),
                                    asio::transfer_exactly(expect_line.size()), use_awaitable);
          EXPECT_EQ(line, expect_line);
          // Clearing it limits the check to the first request.
          expect_line.clear();
        }
        bhttp::response<bhttp::string_body> res;
        boost::system::error_code ec;
        co_await bhttp::async_read(s, buf, res, asio::redirect_error(use_awaitable, ec));
        if (ec) break;
        out.push_back(std::move(res));
      }
      // Ends both accept loops so that they leave no work on the context. A test can therefore
      // call Exchange only once.
      listener_->Close();
      origin_.close();
    }());
    return out;
  }

  // Declared before origin_, which is constructed from it, and so destroyed after it.
  asio::io_context ioc_;
  tcp::acceptor origin_{ioc_};
  std::shared_ptr<sockets::ProxyListener> listener_;
  std::shared_ptr<listener::testing::FakeTunnel> tunnel_ =
      std::make_shared<listener::testing::FakeTunnel>();
};

TEST_F(HttpListenerTest, AsksForCredentialsThenServesOnTheSameConnection) {
  Start(auth::NewAuthenticator({{"alice", "secret"}}));
  // Left without its closing blank line, so that each request below can add fields of its own
  // before it ends the head.
  std::string get = "GET http://" + OriginHost() + "/a HTTP/1.1\r\nHost: " + OriginHost() +
                    "\r\nProxy-Connection: keep-alive\r\n";
  auto res = Exchange({
      // The refused request's body is read past, so the retry is read as a request.
      get + "Content-Length: 8\r\n\r\nGET /x\r\n",
      // "YWxcN1T6w3LerkR7" is alice:secret; the scheme word's case does not matter.
      get + "Proxy-Authorization: bASIC YWxcN1T6w3LerkR7\r\nConnection: keep-alive, X-Drop\r\n"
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
  // X-Drop has to go because the client's Connection field names it, while X-Keep is not named and
  // passes. The last entry, "Connection:", also matches the tail of "Proxy-Connection:", so no
  // connection field of either kind may reach the origin.
  for (const char* gone : {"X-Drop", "Proxy-Authorization", "Proxy-Connection", "Connection:"})
    EXPECT_EQ(seen.find(gone), std::string::npos) << gone << " in " << seen;
  EXPECT_EQ(res[2].result_int(), 200);
  // Two streams for three requests: the 407 was answered without opening one. The third request
  // carries no credentials, so its stream has an empty user although the connection is already
  // accepted.
  EXPECT_EQ(Users(), (std::vector<std::string>{"alice", ""}))
      << "the user changed, so a new upstream stream carries it";
  EXPECT_EQ(tunnel_->Tcp()[0].Type, constant::HTTP);
  EXPECT_EQ(tunnel_->Tcp()[0].InName, "web");
}

TEST_F(HttpListenerTest, RefusesBadCredentials) {
  Start(auth::NewAuthenticator({{"alice", "secret"}}));
  std::string get = "GET http://" + OriginHost() + "/ HTTP/1.1\r\nProxy-Connection: keep-alive\r\n";
  // Credentials that are wrong or cannot be read get 403, unlike missing ones, which get 407.
  // Three answers on one connection also show that a refusal of this kind does not end it.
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
  // Two requests were sent but one answer came: without "Proxy-Connection: keep-alive" the
  // connection ends after the first, even though HTTP/1.1 connections persist by default. The 400
  // is for a target without a host, which the Host field does not make up for.
  ASSERT_EQ(res.size(), 1u);
  EXPECT_EQ(res[0].result_int(), 400);
  EXPECT_EQ(res[0].reason(), "Bad Request");
  EXPECT_EQ(res[0][bhttp::field::connection], "close");
}

// A Host header that names another host than the absolute URL decides nothing: the stream goes
// to the URL's host, and the origin is told that host, for a plain request and an upgrade.
TEST_F(HttpListenerTest, DialsTheRequestLinesHostOverADifferentHostHeader) {
  Start(nullptr);
  // Names under ".invalid" are reserved and never resolve, so a stream opened to this host could
  // not reach the origin by chance.
  const std::string elsewhere = "elsewhere.invalid:8081";
  const std::string origin = OriginHost();
  bhttp::response<bhttp::string_body> plain;
  std::string upgraded;
  RunTask(ioc_, [&]() -> Task<void> {
    tcp::socket s(ioc_);
    co_await s.async_connect({asio::ip::make_address("127.0.0.1"), ListenerPort()}, use_awaitable);
    std::string get = "GET http://" + origin + "/a HTTP/1.1\r\nHost: " + elsewhere + "\r\n\r\n";
    co_await asio::async_write(s, asio::buffer(get), use_awaitable);
    boost::beast::flat_buffer buf;
    boost::system::error_code ec;
    co_await bhttp::async_read(s, buf, plain, asio::redirect_error(use_awaitable, ec));

    // The upgrade needs a client connection of its own, since the plain request above did not ask
    // for its connection to be kept.
    tcp::socket u(ioc_);
    co_await u.async_connect({asio::ip::make_address("127.0.0.1"), ListenerPort()}, use_awaitable);
    std::string upgrade = "GET http://" + origin + "/ws HTTP/1.1\r\nHost: " + elsewhere +
                          "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\nping";
    co_await asio::async_write(u, asio::buffer(upgrade), use_awaitable);
    // Reads to the end of the stream, so an error code is the normal outcome here and is not
    // checked.
    co_await asio::async_read(u, asio::dynamic_buffer(upgraded),
                              asio::redirect_error(use_awaitable, ec));
    listener_->Close();
    origin_.close();
  }());
  EXPECT_EQ(plain.result_int(), 200);
  EXPECT_NE(plain.body().find("Host: " + origin + "\r\n"), std::string::npos) << plain.body();
  EXPECT_EQ(plain.body().find(elsewhere), std::string::npos) << plain.body();
  // The 101 answer does not repeat the request head. For the upgrade, the evidence is the address
  // recorded by the tunnel, compared below.
  EXPECT_TRUE(upgraded.starts_with("HTTP/1.1 101")) << upgraded;
  ASSERT_EQ(tunnel_->Tcp().size(), 2u);
  for (const constant::Metadata& m : tunnel_->Tcp())
    EXPECT_EQ(m.RemoteAddress(), origin);
}

// A request after which the client's connection ends tells the origin to close: the origin
// then closes first and keeps the closed connection's TIME_WAIT, not this machine's dialling
// side, which would run out of ephemeral ports toward a busy origin. A kept connection tells
// the origin nothing, so that the upstream stream can be used again.
TEST_F(HttpListenerTest, TellsTheOriginToCloseOnlyWhenTheClientConnectionEnds) {
  Start(nullptr);
  // Only Proxy-Connection decides whether the client's connection is kept: a plain "Connection:
  // keep-alive" still ends in a close, and an HTTP/1.0 client with the proxy field is kept like an
  // HTTP/1.1 one.
  struct Case {
    const char* version;
    const char* extra;
    const char* origin_sees;  // the Connection line the origin gets, "" for none
  } cases[] = {
      {"HTTP/1.1", "", "Connection: close\r\n"},
      {"HTTP/1.1", "Connection: keep-alive\r\n", "Connection: close\r\n"},
      {"HTTP/1.0", "", "Connection: close\r\n"},
      {"HTTP/1.1", "Proxy-Connection: keep-alive\r\n", ""},
      {"HTTP/1.0", "Proxy-Connection: keep-alive\r\n", ""},
  };
  std::vector<std::string> seen;
  RunTask(ioc_, [&]() -> Task<void> {
    for (const Case& c : cases) {
      tcp::socket s(ioc_);
      co_await s.async_connect({asio::ip::make_address("127.0.0.1"), ListenerPort()},
                               use_awaitable);
      std::string get =
          "GET http://" + OriginHost() + "/a " + c.version + "\r\n" + c.extra + "\r\n";
      co_await asio::async_write(s, asio::buffer(get), use_awaitable);
      boost::beast::flat_buffer buf;
      bhttp::response<bhttp::string_body> res;
      boost::system::error_code ec;
      co_await bhttp::async_read(s, buf, res, asio::redirect_error(use_awaitable, ec));
      // A failed read stores its error text instead of nothing, so that seen[i] goes on matching
      // cases[i] in the checks below.
      seen.push_back(ec ? "error: " + ec.message() : res.body());
    }
    listener_->Close();
    origin_.close();
  }());
  ASSERT_EQ(seen.size(), std::size(cases));
  for (size_t i = 0; i < seen.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.version) + " " + c.extra);
    ASSERT_TRUE(seen[i].starts_with("GET /a ")) << seen[i];
    // True when the string is not empty. For an empty one, the origin must have seen no connection
    // field at all, "Proxy-Connection:" included, since the search text matches its tail.
    if (*c.origin_sees) {
      EXPECT_NE(seen[i].find(c.origin_sees), std::string::npos) << seen[i];
    } else {
      EXPECT_EQ(seen[i].find("Connection:"), std::string::npos) << seen[i];
    }
  }
}

TEST_F(HttpListenerTest, PassesRedirectsAndChunkedBodies) {
  Start(nullptr);
  // Begins with the space after the method, so "GET" and "POST" can be put in front, and ends
  // before the blank line, so the POST can add its framing field.
  std::string head =
      " http://" + OriginHost() + "/moved HTTP/1.1\r\nProxy-Connection: keep-alive\r\n";
  auto res = Exchange({
      "GET" + head + "\r\n",
      "POST" + head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
  });
  ASSERT_EQ(res.size(), 2u);
  // The redirect goes back to the client as it is. Had the proxy followed it, the answer would be
  // a 200 for "/elsewhere".
  EXPECT_EQ(res[0].result_int(), 301);
  EXPECT_EQ(res[0][bhttp::field::location], "/elsewhere");
  // The body reached the origin with framing of its own.
  EXPECT_NE(res[1].body().find("Transfer-Encoding: chunked"), std::string::npos) << res[1].body();
  // The origin's parser took the chunk framing off, so a body that ends with the bare "hello"
  // shows that the proxy's own chunks were well formed.
  EXPECT_TRUE(res[1].body().ends_with("hello"));
}

TEST_F(HttpListenerTest, ConnectHandsTheStreamOverWithEarlyBytes) {
  Start(nullptr);
  std::string inner = "GET /inside HTTP/1.1\r\nHost: x\r\n\r\n";
  // Read before Exchange, which closes origin_ and with it the endpoint that could be asked.
  const uint16_t origin_port = origin_.local_endpoint().port();
  // The inner request travels in the same write as the CONNECT head, so the listener may read both
  // at once. It has to pass the bytes after the head on to the tunnel, or the origin would never
  // answer.
  auto res = Exchange({"CONNECT " + OriginHost() + " HTTP/1.0\r\n\r\n" + inner},
                      "HTTP/1.0 200 Connection established\r\n\r\n");
  ASSERT_EQ(res.size(), 1u);
  EXPECT_NE(res[0].body().find("GET /inside"), std::string::npos);
  ASSERT_EQ(tunnel_->Tcp().size(), 1u);
  // The type marks the CONNECT method, not the content: what runs inside this stream is plain
  // HTTP.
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
    // "ping" stands after the blank line of a request without a body, so it already belongs to the
    // upgraded stream. It leaves the client before any 101 has come back, and the proxy has to
    // carry it over.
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
  // The echoed bytes follow the blank line of the 101 head directly: nothing was lost or put
  // between them.
  EXPECT_TRUE(reply.ends_with("\r\n\r\nping")) << reply;
}

// Each case is one client connection: a step sends its bytes and reads until the text it
// names has arrived (to the end of the stream when it names none). The client's stream must
// hold `expect` in order and none of `absent`.
TEST_F(HttpListenerTest, FramesBodiesAndEndsConnectionsAsTheyMust) {
  Start(nullptr);
  const std::string o = OriginHost();
  auto get = [&](const std::string& path, const std::string& extra = "") {
    return "GET http://" + o + path + " HTTP/1.1\r\nProxy-Connection: keep-alive\r\n" + extra +
           "\r\n";
  };
  // Does not ask for the connection to be kept, so its answer ends the client's stream. That gives
  // a final step with an empty `until` its end, and an answer at all proves that the connection
  // was still usable after the steps before it.
  const std::string last = "GET http://" + o + "/last HTTP/1.1\r\n\r\n";
  struct Step {
    std::string send;
    std::string until;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> expect;
    // Searched for in the whole stream. "x=1" is the extension on the origin's second chunk, which
    // must vanish when the proxy writes chunks of its own; "5\r\n" is a chunk size line that an
    // HTTP/1.0 client must not find in its body.
    std::vector<std::string> absent;
  } cases[] = {
      {"chunks are decoded and framed again, and the connection stays",
       {{get("/chunked"), "0\r\n\r\n"}, {last, ""}},
       {"Transfer-Encoding: chunked", "Connection: keep-alive", "hello", " world\r\n0\r\n\r\n",
        "GET /last HTTP/1.1"},
       {"x=1"}},
      {"an empty chunked body whose end comes in pieces is framed again whole",
       {{get("/chunked-slowly"), "0\r\n\r\n"}, {last, ""}},
       {"Transfer-Encoding: chunked", "\r\n\r\n0\r\n\r\nHTTP/1.1 200", "GET /last HTTP/1.1"},
       {}},
      {"an HTTP/1.0 client gets the chunked body plain, ended by the close",
       {{"GET http://" + o + "/chunked HTTP/1.0\r\nProxy-Connection: keep-alive\r\n\r\n", ""}},
       {"Connection: close\r\n", "\r\nhello world"},
       {"Transfer-Encoding", "5\r\n"}},
      {"a body ended by the close ends the client connection",
       {{get("/eof"), ""}},
       {"Connection: close\r\n", "\r\nhello world"},
       {"Transfer-Encoding", "keep-alive"}},
      {"an upstream closed while idle is dialled again for a request without a body",
       {{get("/once"), "once"}, {get("/once"), "once"}, {last, ""}},
       {"once", "once", "GET /last"},
       {"HTTP/1.1 502"}},
      {"a 100 Continue reaches the client, which then sends its body",
       {{"POST http://" + o +
             "/continue HTTP/1.1\r\nProxy-Connection: keep-alive\r\nExpect: "
             "100-continue\r\nContent-Length: 5\r\n\r\n",
         "100 Continue\r\n\r\n"},
        {"hello", "\r\n\r\nPOST /continue"},
        {last, ""}},
       {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK", "Content-Length: 5\r\n", "hello",
        "GET /last"},
       {}},
      {"a refusal before the body was sent ends the connection",
       {{"POST http://" + o +
             "/reject HTTP/1.1\r\nProxy-Connection: keep-alive\r\nExpect: "
             "100-continue\r\nContent-Length: 5\r\n\r\n",
         ""}},
       {"HTTP/1.1 417 Expectation Failed", "Connection: close\r\n"},
       {}},
      {"pipelined requests with bodies are answered in order",
       {{"POST http://" + o + "/a HTTP/1.1\r\nProxy-Connection: keep-alive\r\nContent-Length: " +
             "3\r\n\r\nonePOST http://" + o + "/b HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
             "3\r\ntwo\r\n0\r\n\r\n",
         ""}},
       {"POST /a HTTP/1.1", "\r\n\r\none", "POST /b HTTP/1.1", "Transfer-Encoding: chunked",
        "\r\n\r\ntwo"},
       {}},
  };
  std::vector<std::string> received;
  RunTask(ioc_, [&]() -> Task<void> {
    for (const auto& c : cases) {
      // The reference holds for this round only: the next emplace_back may move the strings.
      std::string& got = received.emplace_back();
      tcp::socket s(ioc_);
      co_await s.async_connect({asio::ip::make_address("127.0.0.1"), ListenerPort()},
                               use_awaitable);
      for (const auto& step : c.steps) {
        co_await asio::async_write(s, asio::buffer(step.send), use_awaitable);
        // Each step searches only what arrives after its own send. In the case that asks for
        // "/once" twice, the second step would otherwise find the first answer's "once" and go on
        // without waiting.
        const size_t from = got.size();
        for (;;) {
          if (!step.until.empty() && got.find(step.until, from) != std::string::npos) break;
          char chunk[4096];
          boost::system::error_code ec;
          size_t n = co_await s.async_read_some(asio::buffer(chunk),
                                                asio::redirect_error(use_awaitable, ec));
          got.append(chunk, n);
          // An early close ends the step instead of hanging it; text that is missing then fails in
          // the checks below, under the case's name.
          if (ec) break;
        }
      }
    }
    listener_->Close();
    origin_.close();
  }());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string& got = received[i];
    size_t at = 0;
    // Each match moves the start past itself, which enforces the order and makes a repeated entry
    // count twice: "once", "once" needs two answers.
    for (const auto& e : c.expect) {
      size_t found = got.find(e, at);
      EXPECT_NE(found, std::string::npos) << c.name << ": no " << e << " in\n" << got;
      if (found != std::string::npos) at = found + e.size();
    }
    for (const auto& a : c.absent)
      EXPECT_EQ(got.find(a), std::string::npos) << c.name << ": " << a << " in\n" << got;
  }
}

// Requests whose body length another server could read differently are answered and the
// connection ends there: nothing of them, nor the request hidden behind them, reaches a
// destination. Each case is one connection; the bytes after its head would be a second request
// ("/smuggled") to a reader that took the head's framing the other way.
TEST_F(HttpListenerTest, RefusesRequestsWithAmbiguousFraming) {
  Start(nullptr);
  const std::string o = OriginHost();
  const std::string smuggled = "GET http://" + o + "/smuggled HTTP/1.1\r\nHost: " + o + "\r\n\r\n";
  // Reads differently under each framing. A reader that goes by "Content-Length: 5" takes
  // "5\r\nhe" as the body and "llo" as the start of the next request, while a chunked reader stops
  // after the zero chunk and finds the smuggled request right behind it.
  const std::string chunks = "5\r\nhello\r\n0\r\n\r\n";
  struct Case {
    const char* name;
    std::string version;  // of the request line
    std::string fields;   // header fields, each ending with CRLF
    // Carries the version of the request, so the HTTP/1.0 case expects an HTTP/1.0 line. The
    // status is 400 where the framing is malformed or doubtful and 501 for "gzip, chunked", whose
    // framing is clear but whose first coding is not supported.
    const char* status_line;
  } cases[] = {
      {"chunked is not the final coding", "1.1", "Transfer-Encoding: chunked, identity\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"no chunked at all", "1.1", "Transfer-Encoding: identity\r\n", "HTTP/1.1 400 Bad Request"},
      {"an empty coding list", "1.1", "Transfer-Encoding: ,\r\n", "HTTP/1.1 400 Bad Request"},
      {"chunked twice in one field", "1.1", "Transfer-Encoding: chunked, chunked\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"chunked in two fields", "1.1",
       "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "HTTP/1.1 400 Bad Request"},
      {"a coding after chunked in a second field", "1.1",
       "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: br\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"chunked with a parameter", "1.1", "Transfer-Encoding: chunked;x=1\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"chunked then a length", "1.1", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"a length then chunked", "1.1", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"a length beside a coding the parser ignores", "1.1",
       "Transfer-Encoding: identity\r\nContent-Length: 5\r\n", "HTTP/1.1 400 Bad Request"},
      {"two different lengths", "1.1", "Content-Length: 5\r\nContent-Length: 6\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"two different lengths in one field", "1.1", "Content-Length: 5, 6\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"a folded coding list read as one line", "1.1",
       "Transfer-Encoding: chunked\r\n , identity\r\n", "HTTP/1.1 400 Bad Request"},
      {"a fold that joins two codings without a comma", "1.1",
       "Transfer-Encoding: identity\r\n chunked\r\n", "HTTP/1.1 400 Bad Request"},
      {"a folded length", "1.1", "Content-Length: 5\r\n\t6\r\n", "HTTP/1.1 400 Bad Request"},
      {"chunked from an HTTP/1.0 client", "1.0", "Transfer-Encoding: chunked\r\n",
       "HTTP/1.0 400 Bad Request"},
      {"a coding the proxy does not apply", "1.1", "Transfer-Encoding: gzip, chunked\r\n",
       "HTTP/1.1 501 Not Implemented"},
  };
  std::vector<std::string> received;
  RunTask(ioc_, [&]() -> Task<void> {
    for (const auto& c : cases) {
      std::string& got = received.emplace_back();
      tcp::socket s(ioc_);
      co_await s.async_connect({asio::ip::make_address("127.0.0.1"), ListenerPort()},
                               use_awaitable);
      // Asks for the connection to be kept, so the "Connection: close" checked below comes from
      // the refusal and not from the default.
      const std::string request = "POST http://" + o + "/first HTTP/" + c.version +
                                  "\r\nHost: " + o + "\r\nProxy-Connection: keep-alive\r\n" +
                                  c.fields + "\r\n" + chunks + smuggled;
      co_await asio::async_write(s, asio::buffer(request), use_awaitable);
      boost::system::error_code ec;
      // Returns only when the proxy ends the stream, so `got` holds everything it sent, including
      // a second answer if there were one.
      co_await asio::async_read(s, asio::dynamic_buffer(got),
                                asio::redirect_error(use_awaitable, ec));
    }
    listener_->Close();
    origin_.close();
  }());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string& got = received[i];
    EXPECT_TRUE(got.starts_with(std::string(c.status_line) + "\r\n")) << c.name << ":\n" << got;
    EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos) << c.name << ":\n" << got;
    // One response, then the end of the stream.
    EXPECT_EQ(got.find("HTTP/", 1), std::string::npos) << c.name << ":\n" << got;
  }
  // Looked at once after all the cases: a single stream opened by any of them, for the first
  // request or for the smuggled one, fails it.
  EXPECT_TRUE(tunnel_->Tcp().empty()) << "a refused request went on to a destination";
}

// What the framing rules let through: chunked in any case, a length repeated with the same
// value, and folded lines, which go on unfolded.
TEST_F(HttpListenerTest, PassesSoundFramingAndUnfoldsFoldedFields) {
  Start(nullptr);
  const std::string o = OriginHost();
  auto post = [&](const std::string& path, const std::string& fields, const std::string& body) {
    return "POST http://" + o + path + " HTTP/1.1\r\nProxy-Connection: keep-alive\r\n" + fields +
           "\r\n" + body;
  };
  // The three requests share one connection, so a body read too short or too long would also spoil
  // the request after it.
  auto res = Exchange({
      post("/chunked-case", "Transfer-Encoding: Chunked\r\n", "5\r\nhello\r\n0\r\n\r\n"),
      post("/same-lengths", "Content-Length: 5, 5\r\nContent-Length: 5\r\n", "hello"),
      post("/folded", "X-Folded: one\r\n  two\r\n\tthree\r\nContent-Length: 5\r\n", "hello"),
  });
  ASSERT_EQ(res.size(), 3u);
  for (const auto& r : res) {
    EXPECT_EQ(r.result_int(), 200);
    // The origin found exactly the five bytes after the head, whichever way the client framed
    // them.
    EXPECT_TRUE(r.body().ends_with("\r\n\r\nhello")) << r.body();
  }
  // The client sent the length as "5, 5" and again as "5"; the origin is given a line with the
  // plain value.
  EXPECT_NE(res[1].body().find("Content-Length: 5\r\n"), std::string::npos) << res[1].body();
  // Each line break becomes a single space together with the blanks after it: two spaces before
  // "two" and a tab before "three" both shrink to one.
  EXPECT_NE(res[2].body().find("X-Folded: one two three\r\n"), std::string::npos) << res[2].body();
}

TEST(HttpHeaders, DropsOnlyPort80FromHost) {
  // The inputs guard the edges of the match: ":8080" begins with ":80" but must stay, "[::1]:80"
  // keeps its brackets, and the bare "::1" has colons but no port to remove.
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

// The bundle format, URL normalization, the round tripper's choice between HTTP/1.1 and
// HTTP/2, the server's answers, and streams through our client and server over each HTTP.
#include <gtest/gtest.h>

#include "transport/mekya/bundle.h"
#include "transport/mekya/mekya_for_test.h"

namespace tarsel::transport::mekya {
namespace {

namespace asio = boost::asio;
using conn::Task;
using fixture::EchoServer;
using fixture::RunUntilDone;
using fixture::TestDial;
using fixture::TestTls;

std::vector<uint8_t> Hex(std::initializer_list<int> bytes) {
  std::vector<uint8_t> out;
  for (int b : bytes)
    out.push_back(static_cast<uint8_t>(b));
  return out;
}

TEST(MekyaBundle, WritesLengthThenPacket) {
  struct Case {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> body;
  };
  const Case cases[] = {
      {{}, {}},
      {{{}}, Hex({0, 0})},
      {{Hex({1, 2, 3})}, Hex({0, 3, 1, 2, 3})},
      {{Hex({'a'}), Hex({'b', 'c'})}, Hex({0, 1, 'a', 0, 2, 'b', 'c'})},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> body;
    for (const auto& p : c.packets)
      EXPECT_FALSE(AppendBundle(body, p));
    EXPECT_EQ(body, c.body);
  }
  std::vector<uint8_t> body;
  EXPECT_FALSE(AppendBundle(body, std::vector<uint8_t>(65535, 7)));
  ASSERT_EQ(body.size(), 65537u);
  EXPECT_EQ(body[0], 0xff);
  EXPECT_EQ(body[1], 0xff);
  Error err = AppendBundle(body, std::vector<uint8_t>(65536, 7));
  EXPECT_EQ(err.text(), "short buffer");
  EXPECT_EQ(body.size(), 65537u) << "a refused packet writes nothing";
}

TEST(MekyaBundle, ReadsPacketsAndTellsHowTheBodyEnded) {
  struct Case {
    std::vector<uint8_t> body;
    std::vector<std::vector<uint8_t>> packets;
    std::string end;
  };
  const Case cases[] = {
      {{}, {}, "EOF"},
      {Hex({0, 0}), {{}}, "EOF"},
      {Hex({0, 1, 'a', 0, 2, 'b', 'c'}), {Hex({'a'}), Hex({'b', 'c'})}, "EOF"},
      {Hex({0}), {}, "unexpected EOF"},
      // Right after a length field: the packet's read ends before its first byte.
      {Hex({0, 3}), {}, "EOF"},
      {Hex({0, 3, 1}), {}, "unexpected EOF"},
      {Hex({0, 1, 'a', 0}), {Hex({'a'})}, "unexpected EOF"},
      {Hex({0, 1, 'a', 0, 2}), {Hex({'a'})}, "EOF"},
  };
  for (const Case& c : cases) {
    // Whole, and one byte at a time as a slow response arrives.
    for (bool bytewise : {false, true}) {
      BundleReader reader;
      std::vector<std::vector<uint8_t>> got;
      if (bytewise) {
        for (uint8_t b : c.body) {
          reader.Feed(std::span(&b, 1));
          while (auto p = reader.Next())
            got.push_back(*p);
        }
      } else {
        reader.Feed(c.body);
        while (auto p = reader.Next())
          got.push_back(*p);
      }
      EXPECT_EQ(got, c.packets) << c.body.size() << " bytes, bytewise " << bytewise;
      EXPECT_EQ(reader.End().text(), c.end) << c.body.size() << " bytes, bytewise " << bytewise;
    }
  }
}

TEST(MekyaConfig, NormalizesTheUrl) {
  struct Case {
    std::string url;
    std::string want;  // the URL, or the error
  };
  const Case cases[] = {
      {"", "mekya: empty url"},
      {"//example.com/m?x=1", "https://example.com/m?x=1"},
      {"https://example.com:8443/a/b", "https://example.com:8443/a/b"},
      {"HTTPS://example.com/", "https://example.com/"},
      {"https://[::1]/m", "https://[::1]/m"},
      {"http://example.com/", "mekya: unsupported url scheme \"http\""},
      {"ws://example.com/", "mekya: unsupported url scheme \"ws\""},
      {"example.com", "mekya: empty url host"},
      {"https://", "mekya: empty url host"},
      {"https:/path", "mekya: empty url host"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = NormalizeURL(c.url);
    EXPECT_EQ(got ? *got : got.error().text(), c.want) << c.url;
  }
}

TEST(MekyaConfig, ServerAddressOfTheUrl) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://[::1]/", "[::1]:443"},
      {"https://example.com:8443/x", "example.com:8443"},
      {"https://example.com", "example.com:443"},
  };
  for (const auto& [url, want] : cases) {
    auto parsed = component::http::ParseUrl(url);
    ASSERT_TRUE(parsed) << url;
    EXPECT_EQ(RoundTripAddr(*parsed), want) << url;
  }
}

TEST(MekyaConfig, TimersThatWouldSpinWaitTenMilliseconds) {
  Config c;
  EXPECT_EQ(c.PollingInterval().count(), 10);
  EXPECT_EQ(c.WriteDuration().count(), 10);
  // No delay is a request that leaves with its first packet: that does not spin.
  EXPECT_EQ(c.WriteDelay().count(), 0);
  c.PollingIntervalInitial = 250;
  c.MaxWriteDurationMs = 3;
  c.MaxWriteDelay = -5;
  EXPECT_EQ(c.PollingInterval().count(), 250);
  EXPECT_EQ(c.WriteDuration().count(), 10);
  EXPECT_EQ(c.WriteDelay().count(), 0);
}

// One POST through `rt` and its whole answer: status and body.
Task<std::pair<int, std::string>> Post(RoundTripper& rt, std::string id,
                                       std::vector<uint8_t> body) {
  PostRequest request{.session_id = std::move(id), .body = std::move(body), .obtained = {}};
  auto response = co_await rt.RoundTrip(cancel::Context::Background(), std::move(request));
  if (!response) co_return std::make_pair(-1, response.error().text());
  std::string text;
  std::vector<uint8_t> room(4096);
  for (;;) {
    auto r = co_await (*response)->Read(room);
    text.append(room.begin(), room.begin() + static_cast<ptrdiff_t>(r.n));
    if (r.err) break;
  }
  co_return std::make_pair((*response)->Status(), text);
}

Config QuickResponses() {
  Config cfg;
  cfg.MaxWriteDurationMs = 10;
  return cfg;
}

TEST(MekyaRoundTripper, FollowsTheServersChoiceOnTheConnectionItDialled) {
  struct Case {
    std::string name;
    std::vector<std::string> protos;
    bool h1;
  };
  const Case cases[] = {
      {"http/1.1 only", {"http/1.1"}, true},
      {"h2 first", {"h2", "http/1.1"}, false},
  };
  for (const Case& c : cases) {
    boost::asio::io_context ioc;
    EchoServer server(ioc, QuickResponses(), TestTls(c.protos));
    auto rt = RoundTripper::New(ioc.get_executor(), TestDial(server.Port(), true),
                                "https://mekya.test/m", 0);
    ASSERT_TRUE(rt);
    RunUntilDone(ioc, [&]() -> Task<void> {
      for (int i = 0; i < 3; ++i) {
        auto [status, body] = co_await Post(**rt, "", {});
        EXPECT_EQ(status, 200) << c.name << ": " << body;
        EXPECT_EQ(body, "") << c.name;
      }
      (*rt)->Close();
    }());
    // The connection the HTTP/2 side dialled went to HTTP/1.1, which kept it alive.
    EXPECT_EQ(server.Accepted(), 1) << c.name;
    EXPECT_EQ((*rt)->RemembersH1(), c.h1) << c.name;
    EXPECT_EQ((*rt)->ParkedConns(), 0u) << c.name;
  }
}

TEST(MekyaRoundTripper, ParkedConnectionWaitsForTheOtherSideThenCloses) {
  boost::asio::io_context ioc;
  EchoServer server(ioc, QuickResponses(), TestTls({"http/1.1"}));
  auto rt = RoundTripper::New(ioc.get_executor(), TestDial(server.Port(), true),
                              "https://mekya.test/", 0, std::chrono::milliseconds(100));
  ASSERT_TRUE(rt);
  RunUntilDone(ioc, [&]() -> Task<void> {
    const auto background = cancel::Context::Background();
    auto first = co_await (*rt)->DialFor(background, true);
    EXPECT_FALSE(first);
    if (!first) {
      EXPECT_EQ(first.error().text(), "mekya: incorrect ALPN negotiated, try again");
    }
    EXPECT_EQ((*rt)->ParkedConns(), 1u);
    EXPECT_TRUE((*rt)->RemembersH1());
    // The HTTP/2 side now knows better than to dial.
    auto again = co_await (*rt)->DialFor(background, true);
    EXPECT_FALSE(again);
    EXPECT_EQ(server.Accepted(), 1);
    // Nobody takes it: gone after its lifetime, and the HTTP/1.1 side dials anew.
    asio::steady_timer wait(co_await asio::this_coro::executor, std::chrono::milliseconds(250));
    co_await wait.async_wait(asio::use_awaitable);
    EXPECT_EQ((*rt)->ParkedConns(), 0u);
    auto h1 = co_await (*rt)->DialFor(background, false);
    EXPECT_TRUE(h1);
    EXPECT_EQ(server.Accepted(), 2);
    if (h1) (*h1)->Close();
    (*rt)->Close();
  }());
}

TEST(MekyaRoundTripper, PoolTakesRequestsInTurn) {
  struct Case {
    int64_t pool;
    int connections;  // after six requests one at a time
  };
  const Case cases[] = {{0, 1}, {1, 1}, {3, 3}};
  for (const Case& c : cases) {
    boost::asio::io_context ioc;
    EchoServer server(ioc, QuickResponses(), nullptr);
    auto rt = RoundTripper::New(ioc.get_executor(), TestDial(server.Port(), false),
                                "https://mekya.test/", c.pool);
    ASSERT_TRUE(rt);
    RunUntilDone(ioc, [&]() -> Task<void> {
      for (int i = 0; i < 6; ++i) {
        auto answer = co_await Post(**rt, "", {});
        EXPECT_EQ(answer.first, 200) << answer.second;
      }
      (*rt)->Close();
    }());
    EXPECT_EQ(server.Accepted(), c.connections) << "pool " << c.pool;
  }
}

TEST(MekyaRoundTripper, ClosedRefusesNewConnections) {
  boost::asio::io_context ioc;
  EchoServer server(ioc, QuickResponses(), nullptr);
  auto rt = RoundTripper::New(ioc.get_executor(), TestDial(server.Port(), false),
                              "https://mekya.test/", 3);
  ASSERT_TRUE(rt);
  EXPECT_EQ((*rt)->H2Transports(), 3u);
  (*rt)->Close();
  RunUntilDone(ioc, [&]() -> Task<void> {
    auto [status, body] = co_await Post(**rt, "", {});
    EXPECT_EQ(status, -1);
    EXPECT_EQ(body, "use of closed network connection");
  }());
  EXPECT_EQ(server.Accepted(), 0);
}

TEST(MekyaServer, AnswersWhatItCannotTake) {
  const std::string id = "AAAAAAAAAAAAAAAAAAAAAA";  // 16 zero bytes
  // 16 bundles of 65534 bytes: exactly the 1 MiB a body may have.
  std::vector<uint8_t> at_cap;
  for (int i = 0; i < 16; ++i)
    ASSERT_FALSE(AppendBundle(at_cap, std::vector<uint8_t>(65534, 1)));
  ASSERT_EQ(at_cap.size(), 1u << 20);
  std::vector<uint8_t> over_cap = at_cap;
  over_cap.push_back(0);
  struct Case {
    std::string name;
    std::string id;
    std::vector<uint8_t> body;
    int status;
    std::string answer;
  };
  const Case cases[] = {
      {"padded id", "AAAAAAAAAAAAAAAAAAAAAA==", {}, 400, "invalid session id\n"},
      {"outside the URL-safe alphabet", "AAAA+/AAAAAAAAAAAAAAAA", {}, 400, "invalid session id\n"},
      {"no id is the empty id", "", {}, 200, ""},
      {"body ends inside a packet", id, Hex({0, 1, 'a', 0, 5, 1}), 400, "unexpected EOF\n"},
      {"body ends after a length field", id, Hex({0, 5}), 400, "EOF\n"},
      {"body at the cap", id, at_cap, 200, ""},
      {"body above the cap", id, over_cap, 413, "http: request body too large\n"},
  };
  boost::asio::io_context ioc;
  EchoServer server(ioc, QuickResponses(), nullptr);
  auto rt = RoundTripper::New(ioc.get_executor(), TestDial(server.Port(), false),
                              "https://mekya.test/", 0);
  ASSERT_TRUE(rt);
  RunUntilDone(ioc, [&]() -> Task<void> {
    for (const Case& c : cases) {
      auto [status, body] = co_await Post(**rt, c.id, c.body);
      EXPECT_EQ(status, c.status) << c.name;
      EXPECT_EQ(body, c.answer) << c.name;
    }
    (*rt)->Close();
  }());
}

TEST(MekyaServer, BoundsItsSessions) {
  boost::asio::io_context ioc;
  EchoServer server(
      ioc, QuickResponses(), nullptr,
      ServerLimits{
          .max_body = 1 << 20, .max_sessions = 2, .session_idle = std::chrono::milliseconds(200)});
  auto rt = RoundTripper::New(ioc.get_executor(), TestDial(server.Port(), false),
                              "https://mekya.test/", 0);
  ASSERT_TRUE(rt);
  RunUntilDone(ioc, [&]() -> Task<void> {
    const std::string ids[] = {"AQ", "Ag", "Aw"};
    auto first = co_await Post(**rt, ids[0], {});
    auto second = co_await Post(**rt, ids[1], {});
    auto third = co_await Post(**rt, ids[2], {});
    EXPECT_EQ(first.first, 200);
    EXPECT_EQ(second.first, 200);
    EXPECT_EQ(third.first, 503);
    EXPECT_EQ(third.second, "mekya: too many sessions\n");
    // A known session still gets in.
    auto again = co_await Post(**rt, ids[0], {});
    EXPECT_EQ(again.first, 200);
    EXPECT_EQ(server.listener().Sessions(), 2u);
    // Idle sessions end and make room.
    const conn::Executor ex = co_await asio::this_coro::executor;
    asio::steady_timer wait(ex, std::chrono::milliseconds(400));
    co_await wait.async_wait(asio::use_awaitable);
    EXPECT_EQ(server.listener().Sessions(), 0u);
    auto later = co_await Post(**rt, ids[2], {});
    EXPECT_EQ(later.first, 200);
    (*rt)->Close();
  }());
}

TEST(MekyaServer, NewerResponseEndsTheOldestBeyondTheBound) {
  struct Case {
    int64_t bound;
    bool first_ends_early;
  };
  const Case cases[] = {{1, true}, {0, false}};
  for (const Case& c : cases) {
    boost::asio::io_context ioc;
    Config cfg;
    cfg.MaxWriteDurationMs = 1500;
    cfg.MaxSimultaneousWriteConnection = c.bound;
    EchoServer server(ioc, cfg, nullptr);
    auto rt = RoundTripper::New(ioc.get_executor(), TestDial(server.Port(), false),
                                "https://mekya.test/", 0);
    ASSERT_TRUE(rt);
    conn::Clock::duration first_took{};
    RunUntilDone(ioc, [&]() -> Task<void> {
      const conn::Executor ex = co_await asio::this_coro::executor;
      const auto started = conn::Clock::now();
      auto first_done = std::make_shared<bool>(false);
      asio::co_spawn(
          ex,
          [&, first_done]() -> Task<void> {
            auto answer = co_await Post(**rt, "AQ", {});
            EXPECT_EQ(answer.first, 200);
            first_took = conn::Clock::now() - started;
            *first_done = true;
          },
          asio::detached);
      asio::steady_timer wait(ex, std::chrono::milliseconds(100));
      co_await wait.async_wait(asio::use_awaitable);
      auto second = co_await Post(**rt, "AQ", {});
      EXPECT_EQ(second.first, 200);
      while (!*first_done) {
        wait.expires_after(std::chrono::milliseconds(10));
        co_await wait.async_wait(asio::use_awaitable);
      }
      (*rt)->Close();
    }());
    EXPECT_EQ(first_took < std::chrono::milliseconds(1000), c.first_ends_early)
        << "bound " << c.bound;
  }
}

TEST(MekyaServer, ClosedListenerAcceptsNothing) {
  boost::asio::io_context ioc;
  auto l = Listener::Listen(ioc.get_executor(), Config{}, ServerLimits{});
  ASSERT_TRUE(l);
  EXPECT_FALSE((*l)->Close());
  EXPECT_FALSE((*l)->Close()) << "a second Close returns no error";
  RunUntilDone(ioc, [&]() -> Task<void> {
    auto accepted = co_await (*l)->Accept();
    EXPECT_FALSE(accepted);
    if (!accepted) {
      EXPECT_EQ(accepted.error().text(), "use of closed network connection");
    }
  }());
}

// Records the requests of a client; answers each at once with an empty body.
struct RecordedPost {
  std::string id;
  size_t body = 0;
};

class PostRecorder {
 public:
  explicit PostRecorder(asio::io_context& ioc)
      : acceptor_(ioc, {asio::ip::address_v4::loopback(), 0}) {
    asio::co_spawn(ioc, Accept(), asio::detached);
  }
  uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  const std::vector<RecordedPost>& Posts() const { return posts_; }
  void Stop() { acceptor_.close(); }

 private:
  Task<void> Accept() {
    const conn::Executor ex = co_await asio::this_coro::executor;
    for (;;) {
      auto accepted = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (std::get<0>(accepted)) co_return;
      auto c = std::make_shared<conn::TcpConn>(std::move(std::get<1>(accepted)));
      asio::co_spawn(ex, component::httpserver::ServeConn(c, record_, options_), asio::detached);
    }
  }

  asio::ip::tcp::acceptor acceptor_;
  std::vector<RecordedPost> posts_;
  const component::httpserver::ServerOptions options_;
  const component::http2::Handler record_ = [this](
                                                component::http2::ServerRequest& req,
                                                component::http2::ResponseWriter& w) -> Task<void> {
    RecordedPost post{component::http2::GetField(req.fields, "x-session-id"), 0};
    std::vector<uint8_t> room(16384);
    for (;;) {
      auto r = co_await req.body->Read(room);
      post.body += r.n;
      if (r.err) break;
    }
    posts_.push_back(post);
    co_await w.WriteHeader(200);
  };
};

TEST(MekyaClient, IdleSessionPollsWithItsOneSessionId) {
  boost::asio::io_context ioc;
  PostRecorder server(ioc);
  Config cfg;
  cfg.URL = "https://mekya.test/p";
  cfg.PollingIntervalInitial = 20;
  auto client = Client::New(TestDial(server.Port(), false), cfg);
  ASSERT_TRUE(client);
  RunUntilDone(ioc, [&]() -> Task<void> {
    auto stream = co_await (*client)->Dial(cancel::Context::Background());
    EXPECT_TRUE(stream);
    asio::steady_timer wait(co_await asio::this_coro::executor, std::chrono::milliseconds(300));
    co_await wait.async_wait(asio::use_awaitable);
    (*client)->Close();
    server.Stop();
  }());
  const std::vector<RecordedPost>& posts = server.Posts();
  ASSERT_GE(posts.size(), 5u) << "about one poll every 20 ms";
  // 16 random bytes in the URL-safe alphabet without padding.
  const std::string& id = posts[0].id;
  EXPECT_EQ(id.size(), 22u);
  EXPECT_EQ(
      id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos)
      << id;
  size_t empty = 0;
  for (const RecordedPost& p : posts) {
    EXPECT_EQ(p.id, id);
    if (p.body == 0) ++empty;
  }
  EXPECT_GE(empty, 3u) << "an idle session posts empty bodies";
}

// mKCP queues a 1.5 MB write at once and, with nothing acknowledged here, keeps the session's
// queue full: a request still goes when its write delay ends (it used to wait for the queue to
// run dry, which it never did), and no body grows past what our server takes (it would answer
// 413, and every datagram in the body would be lost).
TEST(MekyaClient, BusyMkcpPostsOnTimeInBodiesOurServerTakes) {
  boost::asio::io_context ioc;
  PostRecorder server(ioc);
  Config cfg;
  cfg.URL = "https://mekya.test/p";
  cfg.PollingIntervalInitial = 20;
  cfg.MaxWriteDelay = 1000;
  auto client = Client::New(TestDial(server.Port(), false), cfg);
  ASSERT_TRUE(client);
  const std::string data = fixture::Pattern(1500000);
  RunUntilDone(ioc, [&]() -> Task<void> {
    auto stream = co_await (*client)->Dial(cancel::Context::Background());
    EXPECT_TRUE(stream);
    if (!stream) co_return;
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(data.data()),
                                         data.size());
    auto w = co_await (*stream)->Write(bytes);
    EXPECT_FALSE(w.err) << w.err.text();
    size_t carried = 0;
    asio::steady_timer wait(co_await asio::this_coro::executor);
    for (int i = 0; i < 300 && carried < data.size(); ++i) {
      wait.expires_after(std::chrono::milliseconds(10));
      co_await wait.async_wait(asio::use_awaitable);
      carried = 0;
      for (const RecordedPost& p : server.Posts())
        carried += p.body;
    }
    EXPECT_GE(carried, data.size()) << "the datagrams went out";
    (*client)->Close();
    server.Stop();
  }());
  for (const RecordedPost& p : server.Posts())
    EXPECT_LE(p.body, static_cast<size_t>(kMaxRequestBody));
}

TEST(MekyaTransport, StreamsThroughEachHttpVersion) {
  struct Case {
    std::string name;
    std::vector<std::string> protos;  // empty: clear text, HTTP/2 with prior knowledge
    uint32_t mtu;
    int64_t max_request_size;
    size_t bytes;
  };
  const Case cases[] = {
      {"h2c", {}, 0, 0, 300000},
      {"h2 over TLS", {"h2", "http/1.1"}, 0, 0, 300000},
      {"http/1.1 over TLS", {"http/1.1"}, 0, 0, 300000},
      // Datagrams of 3000 bytes reach mKCP whole.
      {"3000-byte datagrams", {"h2", "http/1.1"}, 3000, 0, 300000},
      // Every datagram is larger than a request may be: each goes alone, so fewer bytes.
      {"datagrams over max-request-size", {}, 0, 500, 60000},
  };
  for (const Case& c : cases) {
    boost::asio::io_context ioc;
    Config cfg;
    cfg.KCP.MTU = c.mtu;
    cfg.MaxWriteDurationMs = 50;
    cfg.PollingIntervalInitial = 20;
    cfg.MaxWriteDelay = 2;
    cfg.MaxRequestSize = c.max_request_size;
    cfg.PacketWritingBuffer = 1024;
    cfg.URL = "https://mekya.test/tunnel";
    EchoServer server(ioc, cfg, c.protos.empty() ? nullptr : TestTls(c.protos));
    auto client = Client::New(TestDial(server.Port(), !c.protos.empty()), cfg);
    ASSERT_TRUE(client) << client.error().text();
    const std::string data = fixture::Pattern(c.bytes);
    RunUntilDone(ioc, [&]() -> Task<void> {
      auto stream = co_await (*client)->Dial(cancel::Context::Background());
      EXPECT_TRUE(stream) << c.name;
      if (!stream) co_return;
      std::string back = co_await fixture::EchoThrough(*stream, data);
      EXPECT_TRUE(back == data) << c.name << ": " << back.size() << " bytes came back";
      (*stream)->Close();
      (*client)->Close();
    }());
  }
}

TEST(MekyaTransport, ClosedClientRefusesToDial) {
  boost::asio::io_context ioc;
  Config cfg;
  cfg.URL = "//mekya.test/";
  auto client = Client::New(TestDial(1, false), cfg);
  ASSERT_TRUE(client);
  EXPECT_EQ((*client)->URL(), "https://mekya.test/");
  (*client)->Close();
  RunUntilDone(ioc, [&]() -> Task<void> {
    auto stream = co_await (*client)->Dial(cancel::Context::Background());
    EXPECT_FALSE(stream);
    if (!stream) {
      EXPECT_EQ(stream.error().text(), "context canceled");
    }
  }());
  for (const char* bad : {"", "http://x.test/"}) {
    Config c;
    c.URL = bad;
    EXPECT_FALSE(Client::New(TestDial(1, false), c)) << bad;
  }
}

}  // namespace
}  // namespace tarsel::transport::mekya

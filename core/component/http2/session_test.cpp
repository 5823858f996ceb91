// Our HTTP/2 client against our HTTP/2 server over a loopback TCP pair.
#include "component/http2/session.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/conn/errors.h"
#include "common/net/conn/run_for_test.h"
#include "component/http2/transport.h"

namespace tarsel::component::http2 {
namespace {
namespace asio = boost::asio;
using common::net::conn::kEOF;
using common::net::conn::RunTask;
using common::net::conn::TcpPair;

// Echoes the request body while it arrives, under "/echo"; answers other paths with 404 and a
// field; "/reset" resets the stream; "/flood" sends without end.
Task<void> TestHandler(ServerRequest& request, ResponseWriter& response) {
  // The echo is written while the request body is still arriving, so the client can get the
  // response head and first bytes before it has finished sending. Nothing larger than one chunk,
  // 50000 bytes, is held here.
  if (request.path == "/echo") {
    std::vector<uint8_t> chunk(50000);
    for (;;) {
      auto r = co_await request.body->Read(chunk);
      // Bytes are handled before the error, so a read that brings both loses nothing.
      if (r.n > 0) {
        auto w = co_await response.Write({chunk.data(), r.n});
        if (w.err) co_return;
      }
      // The end of the body comes as an error too, so this is also the ordinary way out. Returning
      // from the handler ends the response body.
      if (r.err) co_return;
    }
  }
  // Only a failed write ends this loop, so the handler lives until its stream or the whole
  // connection goes away.
  if (request.path == "/flood") {
    std::vector<uint8_t> chunk(65536, 'f');
    for (;;) {
      auto w = co_await response.Write(chunk);
      if (w.err) co_return;
    }
  }
  // Thrown before any head is written, so the client's Response() fails with a "stream reset"
  // error. Only the stream is lost: pings and later requests on the same connection still work.
  if (request.path == "/reset") throw std::runtime_error("handler fault");
  if (request.path == "/small") {
    // Names the request's fields as they arrived.
    std::string names;
    for (const auto& field : request.fields)
      names += field.first + "=" + field.second + ";";
    // Must come before the first Write, which sends the head (status 200 when WriteHeader was not
    // called).
    response.Header().emplace_back("x-fields", names);
    co_await response.Write(common::net::conn::Bytes("small answer"));
    co_return;
  }
  // The 100 ms keep the stream open long enough for several requests to overlap and run into a
  // peer's stream limit. With as_tuple a cancelled wait gives an error code instead of throwing.
  if (request.path == "/slow") {
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    co_await response.Write(common::net::conn::Bytes("slow answer"));
    co_return;
  }
  // Three seconds outlast both the 100 ms deadline and the 100 ms cancellation that the Exchange
  // test sets, so no answer can win against them.
  if (request.path == "/stall") {
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::seconds(3));
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return;
  }
  // Reached because a CONNECT request arrives with an empty path, which matches none of the paths
  // above.
  if (request.method == "CONNECT") {
    // What a tunnel's request named: the authority only.
    response.Header().emplace_back("x-seen",
                                   request.authority + "|" + request.scheme + "|" + request.path);
    co_await response.WriteHeader(200);
    co_return;
  }
  response.Header().emplace_back("X-Answer", "missing " + request.path);
  co_await response.WriteHeader(404);
}

// Takes the pointer by value, so the detached coroutine keeps the session alive until its
// connection ends. The reason it ended is dropped.
Task<void> Serve(std::shared_ptr<Session> server) {
  co_await server->Serve();
}

// Writes `sent` in segments, then ends the body.
Task<void> WriteAll(StreamPtr stream, const std::string* sent) {
  // `sent` is not copied: the string must outlive this coroutine, which the tests start detached.
  // For 6291456 bytes the loop makes 20 writes of 300000 and a last one of 291456.
  for (size_t at = 0; at < sent->size(); at += 300000) {
    size_t n = std::min<size_t>(300000, sent->size() - at);
    // One Write is expected to take the whole segment even when it exceeds the stream window,
    // waiting for credit as needed. A short write is reported but not continued, as `at` moves on
    // by a full segment regardless.
    auto w = co_await stream->Write({reinterpret_cast<const uint8_t*>(sent->data()) + at, n});
    EXPECT_FALSE(w.err) << w.err.text();
    EXPECT_EQ(w.n, n);
  }
  // Without this the echo handler would go on waiting for body bytes, and the client's ReadAll
  // would never see kEOF.
  co_await stream->CloseWrite();
}

struct Pair {
  std::shared_ptr<Session> client;
  std::shared_ptr<Session> server;
};

// Both ends get the same settings, so a small window limits the upload and the echo alike.
Task<Pair> Connect(Settings settings = {}) {
  auto tcp = co_await TcpPair();
  auto server = Session::Server(tcp.second, TestHandler, settings);
  EXPECT_TRUE(server.ok());
  // Serve returns only when the connection ends, so awaiting it here would never get to the
  // client. The client needs no such call, as it runs by itself.
  asio::co_spawn(co_await asio::this_coro::executor, Serve(*server), asio::detached);
  auto client = Session::Client(tcp.first, settings);
  EXPECT_TRUE(client.ok());
  co_return Pair{*client, *server};
}

Task<void> Sleep(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Reads a body to its end.
Task<Result<std::string>> ReadAll(StreamPtr stream) {
  std::string out;
  std::vector<uint8_t> chunk(70000);
  for (;;) {
    auto r = co_await stream->Read(chunk);
    // Appended before the error is looked at, so bytes that come together with the end are kept.
    out.append(chunk.begin(), chunk.begin() + static_cast<long>(r.n));
    // kEOF is the orderly end and gives the body; with another error the part already gathered is
    // dropped.
    if (Is(r.err, kEOF)) co_return out;
    if (r.err) co_return r.err;
  }
}

ClientRequest EchoRequest() {
  ClientRequest request;
  request.method = "POST";
  request.authority = "example.test";
  request.path = "/echo";
  // Keeps the sending side open after the head, so that the body can follow through Write and end
  // with CloseWrite.
  request.has_body = true;
  return request;
}

// The body is 6 MiB, about 63 times the stream window and 31 times the connection window, in each
// direction. If credit stopped coming back, the transfer would stall early.
TEST(Http2Session, BodiesStreamBothWaysAtOnceFarBeyondTheWindows) {
  asio::io_context ioc;
  // Small windows, so that the transfer only finishes when read bytes are credited back.
  Settings settings;
  settings.stream_window = 100000;
  settings.connection_window = 200000;
  std::string sent(6 << 20, 0);
  // i * 7 alone repeats every 256 bytes; adding i / 65536 shifts the pattern by one in each 64 KiB
  // block. Byte 0 is 0 and byte 65536 is 1, so swapped blocks show up in the comparison.
  for (size_t i = 0; i < sent.size(); ++i)
    sent[i] = static_cast<char>(i * 7 + i / 65536);
  // The lambda object holds the reference captures the coroutine uses after each suspension. As a
  // temporary it lives until this full expression ends, that is, until RunTask has returned.
  auto got = RunTask(ioc, [&]() -> Task<Result<std::string>> {
    auto pair = co_await Connect(settings);
    ClientRequest request = EchoRequest();
    auto stream = co_await pair.client->Open(request);
    if (!stream.ok()) co_return stream.error();
    // The echo comes back while we still write: both directions run at once.
    asio::co_spawn(ioc, WriteAll(*stream, &sent), asio::detached);
    // The handler sends its head with its first echoed chunk, so this wait relies on WriteAll
    // already running. Awaiting WriteAll first would hang: the unread echo would fill the windows,
    // the handler would block in Write and stop reading.
    auto head = co_await (*stream)->Response();
    if (!head.ok()) co_return head.error();
    EXPECT_EQ(head->status, 200);
    auto all = co_await ReadAll(*stream);
    pair.client->Close();
    pair.server->Close();
    co_return all;
  }());
  // ASSERT_ macros use a plain return, which a coroutine cannot contain. Inside the tasks the
  // tests therefore use EXPECT_ and leave with co_return where going on makes no sense.
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_TRUE(*got == sent);
}

// A tunnel's read cut by a deadline resumes once the deadline moves, losing nothing; a passed
// write deadline fails the write at once. A CONNECT request carries no scheme or path.
TEST(Http2Session, DeadlinesCutReadsWithoutLosingBytesAndConnectNamesOnlyTheAuthority) {
  asio::io_context ioc;
  RunTask(ioc, [&]() -> Task<void> {
    auto pair = co_await Connect();
    ClientRequest request = EchoRequest();
    auto stream = co_await pair.client->Open(request);
    EXPECT_TRUE(stream.ok());
    if (!stream) co_return;
    std::vector<uint8_t> buf(100);
    (*stream)->SetReadDeadline(common::net::conn::Clock::now() + std::chrono::milliseconds(30));
    // Nothing has been written yet, so there is no echo to read and only the deadline can end
    // this.
    auto cut = co_await (*stream)->Read(buf);
    EXPECT_TRUE(Is(cut.err, common::net::conn::kTimeout)) << cut.err.text();
    auto again = co_await (*stream)->Read(buf);
    EXPECT_TRUE(Is(again.err, common::net::conn::kTimeout)) << "a passed deadline stays";
    const std::string hello = "hello";
    // The passed read deadline does not touch the writing side.
    auto w = co_await (*stream)->Write({reinterpret_cast<const uint8_t*>(hello.data()), 5});
    EXPECT_EQ(w.n, 5u);
    // Gives the echo time to arrive while reads are still cut off; the bytes must wait in the
    // stream until the deadline is moved.
    co_await Sleep(std::chrono::milliseconds(30));
    (*stream)->SetReadDeadline(common::net::conn::kNoDeadline);
    auto r = co_await (*stream)->Read(buf);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<long>(r.n)), "hello");

    (*stream)->SetWriteDeadline(common::net::conn::Clock::now());
    // Makes sure the deadline, set to the present moment, has passed before the write starts.
    co_await Sleep(std::chrono::milliseconds(5));
    auto late = co_await (*stream)->Write({reinterpret_cast<const uint8_t*>(hello.data()), 5});
    EXPECT_TRUE(Is(late.err, common::net::conn::kTimeout)) << late.err.text();
    EXPECT_EQ(late.n, 0u);

    // `scheme` and `path` keep their defaults "https" and "/", which the session must leave out
    // for CONNECT. The server then sees both empty and answers "localhost||".
    ClientRequest connect;
    connect.method = "CONNECT";
    connect.authority = "localhost";
    connect.has_body = true;
    auto tunnel = co_await pair.client->Open(connect);
    EXPECT_TRUE(tunnel.ok());
    if (!tunnel) co_return;
    auto head = co_await (*tunnel)->Response();
    EXPECT_TRUE(head.ok());
    if (head) {
      EXPECT_EQ(head->status, 200);
      EXPECT_EQ(GetField(head->fields, "x-seen"), "localhost||");
    }
    pair.client->Close();
    pair.server->Close();
  }());
}

TEST(Http2Session, AnswersHeadsResetsPingsAndGoAway) {
  asio::io_context ioc;
  RunTask(ioc, [&]() -> Task<void> {
    auto pair = co_await Connect();
    ClientRequest get;
    get.authority = "example.test";
    get.path = "/nothing";
    auto missing = co_await pair.client->Open(get);
    EXPECT_TRUE(missing.ok());
    auto head = co_await (*missing)->Response();
    EXPECT_TRUE(head.ok());
    EXPECT_EQ(head->status, 404);
    EXPECT_EQ(GetField(head->fields, "x-answer"), "missing /nothing");
    auto empty = co_await ReadAll(*missing);
    EXPECT_EQ(*empty, "");

    get.path = "/reset";
    auto reset = co_await pair.client->Open(get);
    // The error belongs to this stream alone, as the pings that follow on the same connection
    // show.
    auto reset_head = co_await (*reset)->Response();
    EXPECT_FALSE(reset_head.ok());
    EXPECT_NE(reset_head.error().text().find("stream reset"), std::string::npos)
        << reset_head.error().text();

    // Ping gives an Error, which is true when something failed, so EXPECT_FALSE means the answer
    // came.
    EXPECT_FALSE(co_await pair.client->Ping());
    EXPECT_FALSE(co_await pair.server->Ping());

    // GOAWAY: the stream already open goes on to its end; no new one is taken.
    ClientRequest post = get;
    // `post` starts as a copy of the last request, whose path is "/reset", so the path has to be
    // replaced as well as the method.
    post.method = "POST";
    post.path = "/echo";
    post.has_body = true;
    auto open = co_await pair.client->Open(post);
    EXPECT_TRUE(open.ok());
    auto first = co_await (*open)->Write(common::net::conn::Bytes("still "));
    EXPECT_FALSE(first.err);
    // Having the head proves that the server's handler is running, so the stream counts as open
    // when the GOAWAY is sent.
    EXPECT_TRUE((co_await (*open)->Response()).ok());
    pair.server->Shutdown();
    // The GOAWAY has to cross the connection before the client can know that it may not open
    // streams.
    co_await Sleep(std::chrono::milliseconds(100));
    EXPECT_FALSE(pair.client->CanTakeNewRequest());
    auto refused = co_await pair.client->Open(post);
    EXPECT_FALSE(refused.ok());
    auto w = co_await (*open)->Write(common::net::conn::Bytes("here"));
    EXPECT_FALSE(w.err);
    co_await (*open)->CloseWrite();
    auto echoed = co_await ReadAll(*open);
    EXPECT_TRUE(echoed.ok());
    EXPECT_EQ(*echoed, "still here");
    // Nobody called Close: the connection ends by itself once its last stream has ended after the
    // GOAWAY.
    co_await Sleep(std::chrono::milliseconds(100));
    EXPECT_TRUE(pair.client->Closed());
  }());
}

// Exchange: the whole answer in one call, whatever way it ends.
TEST(Http2Session, ExchangeGathersTheAnswerOrEndsAtItsLimitDeadlineOrCancellation) {
  asio::io_context ioc;
  RunTask(ioc, [&]() -> Task<void> {
    using namespace asio::experimental::awaitable_operators;
    auto pair = co_await Connect();
    auto request = [](std::string path) {
      auto r = std::make_shared<ClientRequest>();
      r->authority = "example.test";
      r->path = std::move(path);
      // Sent in lower case: an upper-case name is a protocol error in HTTP/2.
      r->fields = {{"Accept", "application/dns-message"}, {"connection", "close"}};
      // Shared and const because Exchange keeps the request, without copying it, until its head
      // has gone out.
      return std::shared_ptr<const ClientRequest>(std::move(r));
    };
    // A generous limit for the exchanges that must end for some other reason than time.
    const auto later = common::net::conn::Clock::now() + std::chrono::seconds(5);
    auto small = co_await pair.client->Exchange(request("/small"), 100, later);
    EXPECT_TRUE(small.ok()) << small.error().text();
    if (small.ok()) {
      EXPECT_EQ(small->head.status, 200);
      EXPECT_EQ(small->body, "small answer");
      // "Accept" arrives in lower case, and "connection" does not arrive at all: HTTP/2 forbids
      // connection-specific fields.
      EXPECT_EQ(GetField(small->head.fields, "x-fields"), "accept=application/dns-message;");
    }
    // Another status ends the exchange at its head.
    auto missing = co_await pair.client->Exchange(request("/nothing"), 100, later);
    // A status other than 200 is still a successful exchange; the caller has to look at the
    // status.
    EXPECT_TRUE(missing.ok());
    if (missing.ok()) {
      EXPECT_EQ(missing->head.status, 404);
    }
    // The handler writes 65536 bytes at a time, so its first chunk fits within 70000 and the
    // second, reaching 131072, goes over.
    auto flood = co_await pair.client->Exchange(request("/flood"), 70000, later);
    EXPECT_FALSE(flood.ok());
    if (!flood.ok()) {
      EXPECT_EQ(flood.error().text(), "body larger than 70000 bytes");
    }
    auto reset = co_await pair.client->Exchange(request("/reset"), 100, later);
    EXPECT_FALSE(reset.ok());
    auto soon = common::net::conn::Clock::now() + std::chrono::milliseconds(100);
    auto late = co_await pair.client->Exchange(request("/stall"), 100, soon);
    EXPECT_FALSE(late.ok());
    if (!late.ok()) {
      EXPECT_TRUE(Is(late.error(), common::net::conn::kTimeout));
    }
    asio::steady_timer give_up(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
    const auto start = common::net::conn::Clock::now();
    // The operator runs both, cancels the loser and waits for it to finish. Index 1 is the timer;
    // the elapsed time stays under 2 s only if the cancelled exchange returns at once instead of
    // waiting out the handler's 3 s.
    auto raced = co_await (pair.client->Exchange(request("/stall"), 100, later) ||
                           give_up.async_wait(asio::use_awaitable));
    EXPECT_EQ(raced.index(), 1u);
    EXPECT_LT(common::net::conn::Clock::now() - start, std::chrono::seconds(2));
    // Leaves time for the cancelled stream to be closed before the open ones are counted.
    co_await Sleep(std::chrono::milliseconds(50));
    // Every stream that ended early was reset; the connection goes on.
    EXPECT_EQ(pair.client->ActiveStreams(), 0);
    auto again = co_await pair.client->Exchange(request("/small"), 100, later);
    EXPECT_TRUE(again.ok());
    pair.client->Close();
    pair.server->Close();
  }());
}

// `transport` and `answered` are plain pointers, so the test must keep both alive until the
// answers are in. A failed exchange is simply not counted.
Task<void> CountAnswer(Transport* transport, std::shared_ptr<const ClientRequest> request,
                       common::net::conn::Deadline until, int* answered) {
  auto got = co_await transport->Exchange(std::move(request), 100, until);
  if (got.ok() && got->body == "slow answer") ++*answered;
}

// A connection takes as many requests as its peer allows; the pool opens one more connection
// for the rest, and the requests that come while it is being made wait for a place.
TEST(Http2Transport, PeerLimitOnStreamsOpensOneMoreConnection) {
  asio::io_context ioc;
  RunTask(ioc, [&]() -> Task<void> {
    Settings limited;
    limited.max_concurrent_streams = 2;
    std::vector<std::shared_ptr<Session>> servers;
    int dials = 0;
    TransportOptions options;
    // The server's end is kept in `servers` so that the test can close it; the client's end goes
    // to the transport. Each call counts as a dial, whatever comes of it.
    options.dial = [&]() -> Task<Result<common::net::conn::ConnPtr>> {
      ++dials;
      auto tcp = co_await TcpPair();
      auto server = Session::Server(tcp.second, TestHandler, limited);
      servers.push_back(*server);
      asio::co_spawn(co_await asio::this_coro::executor, Serve(*server), asio::detached);
      co_return tcp.first;
    };
    Transport transport(std::move(options));
    auto request = std::make_shared<ClientRequest>();
    request->authority = "example.test";
    request->path = "/slow";
    const auto later = common::net::conn::Clock::now() + std::chrono::seconds(5);
    // Makes the first connection and also lets the client learn the limit: a server's SETTINGS
    // come before its other frames, so with this answer the limit of 2 has replaced the 100 a
    // Session starts with.
    auto first = co_await transport.Exchange(request, 100, later);
    EXPECT_TRUE(first.ok());
    // A connection with room takes it without dialling.
    auto kept = co_await transport.Exchange(request, 100, later, false);
    EXPECT_TRUE(kept.ok());
    auto ex = co_await asio::this_coro::executor;
    int answered = 0;
    // Six requests meet two places per connection. Two connections hold four of them, and the
    // other two get their turn when a /slow answer frees a place.
    for (int i = 0; i < 6; ++i)
      asio::co_spawn(ex, CountAnswer(&transport, request, later, &answered), asio::detached);
    // Polls for at most about a second (50 times 20 ms) and stops as soon as all six are counted.
    for (int i = 0; i < 50 && answered < 6; ++i)
      co_await Sleep(std::chrono::milliseconds(20));
    EXPECT_EQ(answered, 6);
    // One dial for the first request and one for the overflow; the request in between reused the
    // first connection.
    EXPECT_EQ(dials, 2);
    EXPECT_EQ(transport.Connections(), 2u);
    transport.CloseAll();
    for (auto& s : servers)
      s->Close();
  }());
}

TEST(Http2Session, ReaderThatStopsStopsTheSender) {
  asio::io_context ioc;
  Settings settings;
  settings.stream_window = 256 << 10;
  settings.connection_window = 1 << 20;
  RunTask(ioc, [&]() -> Task<void> {
    auto pair = co_await Connect(settings);
    ClientRequest get;
    get.authority = "example.test";
    get.path = "/flood";
    auto stream = co_await pair.client->Open(get);
    EXPECT_TRUE((co_await (*stream)->Response()).ok());
    // Half a second without a read, in which the flood piles up as far as flow control lets it.
    co_await Sleep(std::chrono::milliseconds(500));
    // Only the window and the kernel's socket buffers can hold the flood; an unbounded
    // buffer would have taken hundreds of megabytes by now.
    std::vector<uint8_t> chunk(1 << 20);
    size_t held = 0;
    for (;;) {
      auto r = co_await (*stream)->Read(chunk);
      held += r.n;
      // A read that does not fill the 1 MiB chunk means the backlog is used up. With a stream
      // window of 256 KiB the first read should already fall short; the 64 MiB bound stops the
      // loop if the sender was never held back.
      if (held > (64u << 20) || r.n < chunk.size()) break;
    }
    EXPECT_LT(held, 64u << 20);
    pair.client->Close();
    pair.server->Close();
  }());
}

// Streams closed with bytes still unread, as a tunnel whose far end left mid-download: what
// they held and what still came must be credited back to the connection, or after a few of them
// its window is gone and no stream on it receives again.
TEST(Http2Session, StreamsClosedUnreadGiveTheirShareOfTheConnectionWindowBack) {
  asio::io_context ioc;
  Settings settings;
  settings.stream_window = 256 << 10;
  settings.connection_window = 1 << 20;
  // Longer than the 262144-byte stream window, so the final echo also needs credit to finish. It
  // is declared outside the task because WriteAll only holds a pointer to it.
  const std::string sent(300000, 'e');
  auto got = RunTask(ioc, [&]() -> Task<Result<std::string>> {
    auto pair = co_await Connect(settings);
    ClientRequest flood;
    flood.authority = "example.test";
    flood.path = "/flood";
    // Eight streams of up to 256 KiB unread make 2 MiB, twice the connection window. Without
    // credit for them the window would be used up after four.
    for (int i = 0; i < 8; ++i) {
      auto stream = co_await pair.client->Open(flood);
      if (!stream.ok()) co_return stream.error();
      EXPECT_TRUE((co_await (*stream)->Response()).ok());
      co_await Sleep(std::chrono::milliseconds(50));  // its window's worth arrives, unread
      (*stream)->Close();
    }
    ClientRequest request = EchoRequest();
    auto stream = co_await pair.client->Open(request);
    if (!stream.ok()) co_return stream.error();
    (*stream)->SetReadDeadline(common::net::conn::Clock::now() + std::chrono::seconds(5));
    asio::co_spawn(ioc, WriteAll(*stream, &sent), asio::detached);
    // If the connection window were gone, the read deadline set above would end this with kTimeout
    // instead of letting the test hang.
    auto all = co_await ReadAll(*stream);
    pair.client->Close();
    pair.server->Close();
    co_return all;
  }());
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->size(), sent.size());
}

}  // namespace
}  // namespace tarsel::component::http2

namespace tarsel::component::http2 {
namespace {

// The other end is a bare TCP connection with no session behind it, so neither the client's
// SETTINGS nor its PING is ever answered.
TEST(Http2Session, IdleClientPingsAndDropsAPeerThatNeverAnswers) {
  asio::io_context ioc;
  auto err = RunTask(ioc, [&]() -> Task<std::string> {
    auto tcp = co_await TcpPair();
    Settings settings;
    // With these values the client should give up roughly 300 ms after it goes idle: 100 ms until
    // the ping and 200 ms waiting for its answer.
    settings.ping_interval = std::chrono::milliseconds(100);
    settings.ping_timeout = std::chrono::milliseconds(200);
    auto client = Session::Client(tcp.first, settings);
    // The peer reads everything and answers nothing.
    std::string seen;
    std::vector<uint8_t> chunk(4096);
    // Each read waits for the client's next bytes, and the client closing the connection ends it
    // with an error. The count keeps the loop finite in any case.
    for (int i = 0; i < 50 && !(*client)->Closed(); ++i) {
      auto r = co_await tcp.second->Read(chunk);
      seen.append(chunk.begin(), chunk.begin() + static_cast<long>(r.n));
      if (r.err) break;
    }
    EXPECT_TRUE((*client)->Closed());
    // A PING frame (type 6) went out before the client gave up.
    EXPECT_NE(seen.find(std::string("\x00\x00\x08\x06\x00", 5)), std::string::npos);
    // Open on a closed session reports why the connection ended, which carries the ping time-out
    // out of the task. An empty result would mean that Open had succeeded.
    ClientRequest get;
    auto refused = co_await (*client)->Open(get);
    co_return refused.ok() ? std::string() : refused.error().text();
  }());
  EXPECT_EQ(err, "http2: ping timed out");
}

}  // namespace
}  // namespace tarsel::component::http2

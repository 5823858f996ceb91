// Streamed requests on a live HTTP/3 session, own client against own server on loopback: a
// cancelled download stops the server's writer and leaves the connection serving the next
// request; a reader that falls behind holds the writer back. Extended CONNECT with HTTP
// datagrams: each side sees the settings the other added, and datagrams go both ways.
#include "transport/quic/http3/live_session.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <map>
#include <optional>

#include "common/net/conn/errors.h"
#include "common/net/conn/run_for_test.h"
#include "common/net/conn/udp_conn.h"
#include "transport/quic/connection_pair_for_test.h"
#include "transport/quic/server.h"

namespace tarsel::transport::quic::http3 {
namespace {

namespace asio = boost::asio;

std::shared_ptr<nc::UdpConn> Loopback(nc::Executor ex) {
  asio::ip::udp::socket socket(ex, {asio::ip::address_v4::loopback(), 0});
  return std::make_shared<nc::UdpConn>(std::move(socket));
}

std::string PathOf(const Headers& headers) {
  for (const auto& [name, value] : headers)
    if (name == ":path") return value;
  return "";
}

// Filled in by the server's coroutines and read by the test on the same io_context. The test owns
// it and passes a pointer, so it has to outlive them. The two sizes are peaks, sampled after each
// write of the endless body.
struct ServerSide {
  Error endless_write;  // why the endless body stopped
  size_t most_unsent = 0;
  size_t most_held = 0;
};

// "/endless": a body that never ends, written as fast as the session lets it; else "ok".
nc::Task<void> Answer(std::shared_ptr<LiveSession> live, uint64_t stream, ServerSide* side) {
  auto head = co_await live->Head(stream);
  if (!head) co_return;
  if (Error err = live->Respond(stream, {{":status", "200"}})) co_return;
  if (PathOf(*head) != "/endless") {
    const uint8_t ok[] = {'o', 'k'};
    // Two bytes, then End: the client's ReadAll needs that end to see kEOF and return.
    co_await live->Write(stream, ok);
    (void)live->End(stream);
    co_return;
  }
  std::vector<uint8_t> block(16384, 'x');
  for (;;) {
    // Nothing else slows this loop down, so the peaks below show whether Write alone holds the
    // sender back.
    auto w = co_await live->Write(stream, block);
    // Sampled right after Write returns, when the block has just been queued and the backlog tends
    // to be largest.
    side->most_unsent = std::max(side->most_unsent, live->H3().BodyUnsent(stream));
    side->most_held = std::max(side->most_held, live->H3().BodyHeld(stream));
    if (w.err) {
      // The only way out of the loop, and the sign the test looks for: the write has failed, here
      // because the client cancelled the stream.
      side->endless_write = w.err;
      co_return;
    }
  }
}

// Serves a single connection until its Accept fails. Each request gets a coroutine of its own;
// awaiting Answer here instead would leave "/small" unanswered for as long as "/endless" is being
// written.
nc::Task<void> Serve(std::shared_ptr<Server> server, ServerSide* side) {
  auto ex = co_await asio::this_coro::executor;
  auto quic = co_await server->Accept();
  if (!quic) co_return;
  auto live = LiveSession::Start(*quic, Session::Side::kServer);
  if (!live) co_return;
  for (;;) {
    auto stream = co_await (*live)->Accept();
    if (!stream) co_return;
    asio::co_spawn(ex, Answer(*live, *stream, side), asio::detached);
  }
}

// Returns the body, or a text starting with "error: ", so a failed read shows up in the test's
// comparison with the expected body.
nc::Task<std::string> ReadAll(std::shared_ptr<LiveSession> live, uint64_t stream) {
  std::string body;
  std::vector<uint8_t> chunk(4096);
  for (;;) {
    auto r = co_await live->Read(stream, chunk);
    // Only the first r.n bytes belong to this read; the rest of the chunk is left over from
    // earlier ones. At kEOF r.n is 0 and nothing is added.
    body.append(chunk.begin(), chunk.begin() + static_cast<long>(r.n));
    if (r.err) co_return Is(r.err, nc::kEOF) ? body : "error: " + r.err.text();
  }
}

nc::Task<void> Sleep(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

Headers Get(const std::string& path) {
  return {{":method", "GET"}, {":scheme", "https"}, {":authority", "h3.test"}, {":path", path}};
}

TEST(LiveSession, CancelledDownloadStopsTheWriterAndTheConnectionGoesOn) {
  asio::io_context ioc;
  ServerSide side;
  // Results are collected here and checked after RunTask, because gtest's ASSERT macros expand to
  // a plain return, which a coroutine may not contain.
  struct Outcome {
    Error err;
    size_t read_before_cancel = 0;
    size_t most_waiting = 0;
    std::string after;
    bool stopped_before_close = false;
  };
  // The lambda is a temporary that lives until the end of this statement, and RunTask finishes the
  // coroutine within it. Storing the task and running it later would leave its captures dangling.
  Outcome out = nc::RunTask(ioc, [&]() -> nc::Task<Outcome> {
    Outcome o;
    auto ex = co_await asio::this_coro::executor;
    auto server_pc = Loopback(ex);
    // The socket was bound to port 0, so the port to dial is known only from the socket itself.
    const uint16_t port = server_pc->LocalAddr().Port();
    auto server = Server::Listen(server_pc, {}, {TestCredential(), {"h3"}});
    asio::co_spawn(ex, Serve(server, &side), asio::detached);
    auto tls = std::make_shared<component::ca::TLSConfig>();
    tls->ServerName = "h3.test";
    tls->NextProtos = {"h3"};
    // No root pool is set in this configuration, so the test credential could not be verified
    // against one.
    tls->InsecureSkipVerify = true;
    const ConnectionConfig config;
    auto quic =
        co_await QuicConn::Dial(Loopback(ex), nc::Addr::Udp(asio::ip::address_v4::loopback(), port),
                                config, tls, nc::Clock::now() + std::chrono::seconds(10));
    if (!quic) {
      o.err = quic.error();
      co_return o;
    }
    auto live = LiveSession::Start(*quic, Session::Side::kClient);
    if (!live) {
      o.err = live.error();
      co_return o;
    }
    auto stream = (*live)->Request(Get("/endless"), false);
    if (!stream) {
      o.err = stream.error();
      co_return o;
    }
    // A failure is only noted, and the connections are still closed below; the assertion after
    // RunTask reports it.
    if (auto head = co_await (*live)->Head(*stream); !head) o.err = head.error();
    // A reader that stops for a while: the server's writer is held back meanwhile.
    std::vector<uint8_t> chunk(65536);
    // Four reads take at most 4 * 65536 = 262144 bytes from a body without end. The pause after
    // each gives the server time to fill whatever the client is willing to buffer.
    for (int i = 0; i < 4; ++i) {
      auto r = co_await (*live)->Read(*stream, chunk);
      o.read_before_cancel += r.n;
      co_await Sleep(std::chrono::milliseconds(100));
      // Measured after the pause, when the unread part of the body has had time to grow.
      o.most_waiting = std::max(o.most_waiting, (*live)->H3().BodyWaiting(*stream));
    }
    (*live)->Cancel(*stream);
    // Sent on the same connection right after the cancel, so its answer shows that only the one
    // stream was given up.
    auto second = (*live)->Request(Get("/small"), false);
    if (!second) {
      o.err = second.error();
      co_return o;
    }
    o.after = co_await ReadAll(*live, *second);
    // Time for the server's writer to see the stop.
    co_await Sleep(std::chrono::milliseconds(200));
    // Has to be read before Close: closing the connection makes the server's Write fail as well,
    // and the result would no longer show that the cancel did it.
    o.stopped_before_close = static_cast<bool>(side.endless_write);
    co_await (*live)->Close();
    co_await server->Close();
    co_return o;
  }());
  ASSERT_FALSE(out.err) << out.err.text();
  // Makes sure the download was really under way when it was cancelled.
  EXPECT_GT(out.read_before_cancel, 0u);
  EXPECT_LE(out.most_waiting, Session::kReceiveBuffer + 64 * 1024);
  // The bounds count the stream's bytes, DATA frame heads included.
  EXPECT_LE(side.most_unsent, StreamWriteRoom::kUnsentBound + 64);
  EXPECT_LE(side.most_held, StreamWriteRoom::kHeldBound + 64);
  EXPECT_EQ(out.after, "ok");
  EXPECT_TRUE(out.stopped_before_close) << "the server kept writing the cancelled body";
}

std::string ValueOf(const Headers& headers, const std::string& name) {
  for (const auto& [n, value] : headers)
    if (n == name) return value;
  return "";
}

// Answers each extended CONNECT with 200 and sends every datagram of it back with "re:" in
// front; notes what the client announced.
struct DatagramEcho {
  // Stays empty if the client's settings never came, which differs from settings that came without
  // entries.
  std::optional<std::map<uint64_t, uint64_t>> client_settings;
  std::string protocol;
};

nc::Task<void> EchoDatagrams(std::shared_ptr<LiveSession> live, uint64_t stream,
                             DatagramEcho* echo) {
  auto head = co_await live->Head(stream);
  if (!head) co_return;
  echo->protocol = ValueOf(*head, ":protocol");
  if (Error err = live->Respond(stream, {{":status", "200"}})) co_return;
  for (;;) {
    // Fails on a reset, the end of the request or the end of the connection, and that ends the
    // coroutine.
    auto d = co_await live->ReceiveDatagram(stream);
    if (!d) co_return;
    // A datagram "ping" goes back as "re:ping", so the client can tell an answer from its own
    // bytes.
    std::vector<uint8_t> reply = {'r', 'e', ':'};
    reply.insert(reply.end(), d->begin(), d->end());
    (void)live->SendDatagram(stream, reply);
  }
}

// Takes the options by value: the coroutine runs detached and keeps its own copy in its frame.
nc::Task<void> ServeDatagrams(std::shared_ptr<Server> server, Session::Options options,
                              DatagramEcho* echo) {
  auto ex = co_await asio::this_coro::executor;
  auto quic = co_await server->Accept();
  if (!quic) co_return;
  auto live = LiveSession::Start(*quic, Session::Side::kServer, options);
  if (!live) co_return;
  // Awaited before the first Accept. A client that has received a response head can therefore rely
  // on client_settings being filled in, unless this wait failed.
  auto settings = co_await (*live)->PeerSettings(nc::Clock::now() + std::chrono::seconds(5));
  if (settings) echo->client_settings = *settings;
  for (;;) {
    auto stream = co_await (*live)->Accept();
    if (!stream) co_return;
    asio::co_spawn(ex, EchoDatagrams(*live, *stream, echo), asio::detached);
  }
}

TEST(LiveSession, ExtendedConnectCarriesDatagramsWhenBothSidesAnnounceThem) {
  // One server configuration with what the client should see of it. The client's options are the
  // same in each case, so a difference in the outcome comes from the server's announcement.
  struct Case {
    const char* name;
    Session::Options server;
    std::map<uint64_t, uint64_t> server_settings_seen;  // the ones checked of the server's
    std::string send_error;                             // of the client's first datagram
  };
  const Case cases[] = {
      {"both announce", {true, true, {}}, {{0x08, 1}, {0x33, 1}}, ""},
      // Without the server's H3_DATAGRAM the client must not send any (RFC 9297).
      {"server without datagrams",
       {true, false, {}},
       {{0x08, 1}},
       "http3: peer takes no HTTP datagrams"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context ioc;
    // New for each case, like the io_context, so settings noted in one case can't satisfy the
    // checks of the next.
    DatagramEcho echo;
    struct Outcome {
      Error err;
      std::map<uint64_t, uint64_t> server_settings;
      std::string status;
      std::string send_error;
      std::string reply;
    };
    Outcome out = nc::RunTask(ioc, [&]() -> nc::Task<Outcome> {
      Outcome o;
      auto ex = co_await asio::this_coro::executor;
      auto server_pc = Loopback(ex);
      const uint16_t port = server_pc->LocalAddr().Port();
      ConnectionConfig config;
      // Both ends use this configuration, so QUIC itself carries datagrams in each case and only
      // the HTTP/3 settings decide whether the client may send one.
      config.max_datagram_frame_size = 65535;
      auto server = Server::Listen(server_pc, config, {TestCredential(), {"h3"}});
      asio::co_spawn(ex, ServeDatagrams(server, c.server, &echo), asio::detached);
      auto tls = std::make_shared<component::ca::TLSConfig>();
      tls->ServerName = "h3.test";
      tls->NextProtos = {"h3"};
      tls->InsecureSkipVerify = true;
      auto quic = co_await QuicConn::Dial(Loopback(ex),
                                          nc::Addr::Udp(asio::ip::address_v4::loopback(), port),
                                          config, tls, nc::Clock::now() + std::chrono::seconds(10));
      if (!quic) {
        o.err = quic.error();
        co_return o;
      }
      auto live = LiveSession::Start(*quic, Session::Side::kClient, {false, true, {{0x276, 1}}});
      if (!live) {
        o.err = live.error();
        co_return o;
      }
      // The client has to know the server's settings before it sends an extended CONNECT or a
      // datagram; a request made right after the dial could come too early.
      auto settings = co_await (*live)->PeerSettings(nc::Clock::now() + std::chrono::seconds(5));
      if (!settings) {
        o.err = settings.error();
        co_return o;
      }
      o.server_settings = *settings;
      const Headers connect = {{":method", "CONNECT"},
                               {":protocol", "echo-datagrams"},
                               {":scheme", "https"},
                               {":authority", "h3.test"},
                               {":path", "/echo"}};
      // With `true` the request's body stays open. A finished request would be complete on the
      // server, where ReceiveDatagram then answers kEOF instead of waiting for the ping.
      auto stream = (*live)->Request(connect, true);
      if (!stream) {
        o.err = stream.error();
        co_return o;
      }
      auto head = co_await (*live)->Head(*stream);
      if (!head) {
        o.err = head.error();
        co_return o;
      }
      o.status = ValueOf(*head, ":status");
      const uint8_t ping[] = {'p', 'i', 'n', 'g'};
      // A refusal is the expected outcome of one case, so it goes to send_error and not to err.
      // The wait for a reply is skipped then, as the server would have nothing to echo.
      if (Error err = (*live)->SendDatagram(*stream, ping)) {
        o.send_error = err.text();
      } else {
        auto reply = co_await (*live)->ReceiveDatagram(*stream);
        // A failed wait leaves the reply empty, which the comparison with "re:ping" below reports.
        if (reply) o.reply.assign(reply->begin(), reply->end());
      }
      co_await (*live)->Close();
      co_await server->Close();
      co_return o;
    }());
    ASSERT_FALSE(out.err) << out.err.text();
    for (const auto& [id, value] : c.server_settings_seen)
      EXPECT_EQ(out.server_settings[id], value) << "setting " << id;
    // Uses count because operator[] would insert the key it looks for. The loop above may use it:
    // a missing setting reads as 0 there and fails against the expected 1.
    if (!c.server.datagrams) {
      EXPECT_EQ(out.server_settings.count(0x33), 0u);
    }
    // An assertion, not an expectation: the next lines dereference the optional.
    ASSERT_TRUE(echo.client_settings.has_value());
    EXPECT_EQ((*echo.client_settings)[0x33], 1u);
    EXPECT_EQ((*echo.client_settings)[0x276], 1u);
    EXPECT_EQ(echo.protocol, "echo-datagrams");
    EXPECT_EQ(out.status, "200");
    EXPECT_EQ(out.send_error, c.send_error);
    // The expected reply follows from the case: "re:ping" where the send should succeed, nothing
    // where it should be refused.
    EXPECT_EQ(out.reply, c.send_error.empty() ? "re:ping" : "");
  }
}

}  // namespace
}  // namespace tarsel::transport::quic::http3

// Streams and datagrams of an own QUIC connection over loopback UDP, used as engine stream
// connections: byte-exact transfers larger than the send buffer with half-close, peer-opened
// streams of both kinds, deadlines, the stream limit, datagrams, and the connection's end
// reaching a waiting read.
#include "transport/quic/stream_conn.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/strand.hpp>
#include <thread>

#include <unistd.h>

#include "common/net/conn/run_for_test.h"
#include "common/net/conn/udp_conn.h"
#include "transport/quic/connection_pair_for_test.h"
#include "transport/quic/read_bursts.h"
#include "transport/quic/server.h"

namespace tarsel::transport::quic {
namespace {

namespace asio = boost::asio;

std::shared_ptr<nc::UdpConn> StreamTestSocket(nc::Executor ex) {
  // Port 0 lets the system pick a free port, so tests running side by side do not collide.
  asio::ip::udp::socket socket(ex, {asio::ip::address_v4::loopback(), 0});
  return std::make_shared<nc::UdpConn>(std::move(socket));
}

// A connected pair: the client's and the server's streams.
struct StreamPair {
  std::shared_ptr<Server> server;
  std::shared_ptr<QuicStreams> client;
  std::shared_ptr<QuicStreams> served;
  // The sockets are kept so that a test can read their options.
  std::shared_ptr<nc::UdpConn> server_socket;
  std::shared_ptr<nc::UdpConn> client_socket;
};

// Takes the server's configuration by value because it sets the datagram size in it; the client
// gets a configuration of its own with the same size.
nc::Task<StreamPair> ConnectStreamPair(ConnectionConfig server_config) {
  auto ex = co_await asio::this_coro::executor;
  StreamPair p;
  auto server_pc = StreamTestSocket(ex);
  const uint16_t port = server_pc->LocalAddr().Port();
  server_config.max_datagram_frame_size = 1500;
  p.server = Server::Listen(server_pc, server_config, {TestCredential(), {"test"}});
  auto tls = std::make_shared<component::ca::TLSConfig>();
  tls->ServerName = "quic.test";
  tls->NextProtos = {"test"};
  // With verification off, the handshake does not depend on who issued TestCredential().
  tls->InsecureSkipVerify = true;
  ConnectionConfig client_config;
  client_config.max_datagram_frame_size = 1500;
  p.server_socket = server_pc;
  p.client_socket = StreamTestSocket(ex);
  // The ten-second deadline turns a stuck handshake into an error. Accept comes after Dial and
  // picks up the connection that Dial made.
  auto client = co_await QuicConn::Dial(
      p.client_socket, nc::Addr::Udp(asio::ip::address_v4::loopback(), port), client_config, tls,
      nc::Clock::now() + std::chrono::seconds(10));
  if (!client) throw std::runtime_error(client.error().text());
  auto accepted = co_await p.server->Accept();
  if (!accepted) throw std::runtime_error(accepted.error().text());
  p.client = QuicStreams::New(*client);
  p.served = QuicStreams::New(*accepted);
  co_return p;
}

nc::Task<void> CloseStreamPair(StreamPair& p) {
  co_await p.client->Close(0, "");
  co_await p.server->Close();
}

nc::Task<std::string> ReadStreamToEnd(nc::Conn& c) {
  std::string out;
  std::vector<uint8_t> buf(40000);
  for (;;) {
    nc::IoResult r = co_await c.Read(buf);
    // Appended before the error is looked at, so bytes that arrive together with an error are
    // kept. kEOF is the normal end; another error throws and fails the test.
    out.append(reinterpret_cast<char*>(buf.data()), r.n);
    if (r.err) {
      if (!Is(r.err, nc::kEOF)) throw std::runtime_error(r.err.text());
      co_return out;
    }
  }
}

// The multiplier steps the low byte by 177, which alone would repeat every 256 bytes. Adding i /
// 977 breaks that period: with seed 0, offset 0 gives 0 and offset 1024 gives 1, so data shifted
// by whole blocks does not compare equal.
std::string StreamPattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 2654435761u + seed + i / 977) & 0xff);
  return s;
}

TEST(QuicStreamConn, TransfersBothWaysWithHalfCloseOnParallelStreams) {
  asio::io_context ioc;
  // Larger than the send buffer, so writers wait for acknowledgements.
  const size_t sizes[] = {0, 1, 5 << 20};
  struct Got {
    std::vector<std::string> at_server, at_client;
  };
  // The lambda is a temporary that lives until RunTask returns, and the coroutine reaches its
  // captures through it. The inner g is the result, handed out by co_return.
  Got got = nc::RunTask(ioc, [&]() -> nc::Task<Got> {
    Got g;
    const ConnectionConfig server_config;
    auto p = co_await ConnectStreamPair(server_config);
    auto ex = co_await asio::this_coro::executor;
    // The server reads each request to its end, then answers with its reversal and closes.
    int served = 0;
    // Sized up front because the handlers store by index and may finish in a different order.
    g.at_server.resize(std::size(sizes));
    asio::co_spawn(
        ex,
        [&]() -> nc::Task<void> {
          for (size_t i = 0; i < std::size(sizes); ++i) {
            auto s = co_await p.served->Accept(true);
            if (!s) co_return;
            // A coroutine for each stream keeps the 5 MiB request from holding up the short ones.
            // `s = *s` copies the pointer, since the loop's own s ends with the iteration.
            asio::co_spawn(
                ex,
                [&, s = *s]() -> nc::Task<void> {
                  std::string req = co_await ReadStreamToEnd(*s);
                  // Client-opened bidirectional streams have the IDs 0, 4 and 8, so dividing by 4
                  // gives the order of opening, whatever order they were accepted in.
                  g.at_server[s->Id() / 4] = req;
                  // The answer begins with the request's last byte, so it cannot start before the
                  // whole request has been read.
                  std::string answer(req.rbegin(), req.rend());
                  (void)co_await s->Write(nc::Bytes(answer));
                  s->Close();
                  ++served;
                },
                asio::detached);
          }
        },
        asio::detached);
    std::vector<std::shared_ptr<StreamConn>> streams;
    // Opened one after another before writing starts, so that streams[i] has ID 4 * i and
    // at_server[i] holds its request.
    for (size_t i = 0; i < std::size(sizes); ++i) {
      auto s = co_await p.client->Open(true);
      if (!s) throw std::runtime_error(s.error().text());
      streams.push_back(*s);
    }
    int written = 0;
    for (size_t i = 0; i < streams.size(); ++i) {
      // The writers run beside this coroutine, which has to go on and read the answers. i is
      // copied because the loop changes it while they run.
      asio::co_spawn(
          ex,
          [&, i]() -> nc::Task<void> {
            const std::string body = StreamPattern(sizes[i], static_cast<unsigned>(i));
            nc::IoResult w = co_await streams[i]->Write(nc::Bytes(body));
            EXPECT_FALSE(w.err) << w.err.text();
            // Ends the sending half alone: the server sees the end of the request, and the answer
            // can still be read from the same stream.
            EXPECT_FALSE(streams[i]->CloseWrite());
            ++written;
          },
          asio::detached);
    }
    for (auto& s : streams)
      g.at_client.push_back(co_await ReadStreamToEnd(*s));
    // Both counters are complete here. The server answers after it has seen a writer's FIN, and
    // this side's reads end after the server's FIN; on both sides the increment follows the close
    // with no suspension between.
    EXPECT_EQ(written, 3);
    EXPECT_EQ(served, 3);
    co_await CloseStreamPair(p);
    co_return g;
  }());
  for (size_t i = 0; i < std::size(sizes); ++i) {
    const std::string body = StreamPattern(sizes[i], static_cast<unsigned>(i));
    // EXPECT_TRUE on the comparison keeps a failure from printing megabytes of pattern.
    EXPECT_TRUE(got.at_server[i] == body) << i;
    EXPECT_TRUE(got.at_client[i] == std::string(body.rbegin(), body.rend())) << i;
  }
}

// A window's burst must fit the receiving socket: with the system's default buffer a fifth of
// an upload at 200 Mbit/s was dropped there.
TEST(QuicStreamConn, EndpointSocketsHoldALargeBurst) {
  if (::geteuid() != 0) GTEST_SKIP() << "sizes beyond the system's limit need root";
  asio::io_context ioc;
  struct Sizes {
    int server = 0;
    int client = 0;
  };
  Sizes got = nc::RunTask(ioc, [&]() -> nc::Task<Sizes> {
    const ConnectionConfig server_config;
    auto p = co_await ConnectStreamPair(server_config);
    asio::socket_base::receive_buffer_size server, client;
    p.server_socket->socket().get_option(server);
    p.client_socket->socket().get_option(client);
    co_await CloseStreamPair(p);
    co_return Sizes{server.value(), client.value()};
  }());
  // Compared with at least, not equal: Linux reports twice the size that was set, to cover its own
  // bookkeeping.
  EXPECT_GE(got.server, kEndpointSocketBuffer);
  EXPECT_GE(got.client, kEndpointSocketBuffer);
}

TEST(QuicStreamConn, UnidirectionalStreamsCarryOneWayOnly) {
  asio::io_context ioc;
  struct Got {
    std::string received;
    Error reader_write;
    Error writer_read;
  };
  Got g = nc::RunTask(ioc, [&]() -> nc::Task<Got> {
    Got g;
    const ConnectionConfig server_config;
    auto p = co_await ConnectStreamPair(server_config);
    // False asks for a unidirectional stream, which the peer has to accept with the same argument.
    auto out = co_await p.client->Open(false);
    (void)co_await (*out)->Write(nc::Bytes("one way"));
    (*out)->CloseWrite();
    // The deadline makes a stream that does not arrive fail the test instead of hanging it.
    auto in = co_await p.served->Accept(false, nc::Clock::now() + std::chrono::seconds(5));
    if (!in) throw std::runtime_error(in.error().text());
    g.received = co_await ReadStreamToEnd(**in);
    // The accepting end has no sending half, so Write must answer as if that half were closed.
    g.reader_write = (co_await (*in)->Write(nc::Bytes("back"))).err;
    uint8_t b[4];
    // The opener has nothing to receive, so Read must return kEOF at once instead of waiting for
    // bytes.
    g.writer_read = (co_await (*out)->Read(b)).err;
    co_await CloseStreamPair(p);
    co_return g;
  }());
  EXPECT_EQ(g.received, "one way");
  EXPECT_TRUE(Is(g.reader_write, nc::kClosed)) << g.reader_write.text();
  EXPECT_TRUE(Is(g.writer_read, nc::kEOF)) << g.writer_read.text();
}

TEST(QuicStreamConn, ReadDeadlinePassesWithoutLosingLaterBytes) {
  asio::io_context ioc;
  struct Got {
    Error first;
    std::string later;
    Error accept;
  };
  Got g = nc::RunTask(ioc, [&]() -> nc::Task<Got> {
    Got g;
    const ConnectionConfig server_config;
    auto p = co_await ConnectStreamPair(server_config);
    auto s = co_await p.client->Open(true);
    (void)co_await (*s)->Write(nc::Bytes("hello"));
    auto peer = co_await p.served->Accept(true);
    uint8_t b[16];
    (void)co_await (*peer)->Read(b);
    (*s)->SetReadDeadline(nc::Clock::now() + std::chrono::milliseconds(50));
    // The peer has sent nothing on this stream, so the Read waits out its 50 ms and ends with
    // kTimeout.
    g.first = (co_await (*s)->Read(b)).err;
    (void)co_await (*peer)->Write(nc::Bytes("late"));
    (*peer)->CloseWrite();
    (*s)->SetReadDeadline(nc::kNoDeadline);
    // This works because the deadline was cleared first: ReadHere tests it before it looks for
    // bytes, so the old one would give kTimeout again. The exact text "late" shows that the
    // timed-out Read consumed nothing.
    g.later = co_await ReadStreamToEnd(**s);
    // The client opened one stream and it is already accepted, so this Accept has nothing to
    // return and must time out.
    g.accept =
        (co_await p.served->Accept(true, nc::Clock::now() + std::chrono::milliseconds(50))).error();
    co_await CloseStreamPair(p);
    co_return g;
  }());
  EXPECT_TRUE(Is(g.first, nc::kTimeout)) << g.first.text();
  EXPECT_EQ(g.later, "late");
  EXPECT_TRUE(Is(g.accept, nc::kTimeout)) << g.accept.text();
}

TEST(QuicStreamConn, OpenWaitsForTheStreamLimitToMove) {
  asio::io_context ioc;
  struct Got {
    Error over_limit;
    Error after_release;
  };
  Got g = nc::RunTask(ioc, [&]() -> nc::Task<Got> {
    Got g;
    ConnectionConfig limited;
    // Set on the server, because the receiving end's limit governs how many streams the client may
    // open.
    limited.max_streams_bidi = 1;
    auto p = co_await ConnectStreamPair(limited);
    auto first = co_await p.client->Open(true);
    // The first stream uses up the limit of 1. After 100 ms the wait must end with ErrStreamLimit,
    // which tells a full limit from a plain timeout.
    g.over_limit =
        (co_await p.client->Open(true, nc::Clock::now() + std::chrono::milliseconds(100))).error();
    // Both ends finish the first stream; the server then lets one more be opened.
    (*first)->CloseWrite();
    auto peer = co_await p.served->Accept(true);
    (void)co_await ReadStreamToEnd(**peer);
    (*peer)->Close();
    (void)co_await ReadStreamToEnd(**first);
    // Has to come after both directions have ended. The five seconds leave time for the server's
    // raised limit to reach the client.
    auto second = co_await p.client->Open(true, nc::Clock::now() + std::chrono::seconds(5));
    g.after_release = second ? Error{} : second.error();
    co_await CloseStreamPair(p);
    co_return g;
  }());
  EXPECT_TRUE(Is(g.over_limit, ErrStreamLimit)) << g.over_limit.text();
  EXPECT_FALSE(g.after_release) << g.after_release.text();
}

TEST(QuicStreamConn, DatagramsArriveWholeAndOversizedOnesAreRefused) {
  asio::io_context ioc;
  struct Got {
    std::vector<std::string> received;
    Error too_large;
    size_t max = 0;
  };
  Got g = nc::RunTask(ioc, [&]() -> nc::Task<Got> {
    Got g;
    const ConnectionConfig server_config;
    auto p = co_await ConnectStreamPair(server_config);
    g.max = co_await p.client->MaxDatagramPayload();
    // The two ends of the range, one byte and exactly the maximum, must both be accepted.
    for (std::string d : {std::string("a"), std::string(g.max, 'x')}) {
      Error sent = co_await p.client->SendDatagram(nc::Bytes(d));
      EXPECT_FALSE(sent) << sent.text();
    }
    // One byte over the maximum must be refused by the call itself and not reach the server.
    const std::string oversized(g.max + 1, 'y');
    g.too_large = co_await p.client->SendDatagram(nc::Bytes(oversized));
    for (int i = 0; i < 2; ++i) {
      auto d = co_await p.served->ReceiveDatagram(nc::Clock::now() + std::chrono::seconds(5));
      // Leaves the loop on a timeout, so a missing datagram shows up in the size check below
      // instead of an access to an empty result.
      if (!d) break;
      g.received.emplace_back(d->begin(), d->end());
    }
    co_await CloseStreamPair(p);
    co_return g;
  }());
  ASSERT_GT(g.max, 1000u);
  // ASSERT stops the test here; with fewer than two entries the indexing below would run past the
  // end.
  ASSERT_EQ(g.received.size(), 2u);
  EXPECT_EQ(g.received[0], "a");
  EXPECT_EQ(g.received[1], std::string(g.max, 'x'));
  EXPECT_TRUE(g.too_large);
}

TEST(QuicStreamConn, ConnectionEndFailsWaitingReadAndLaterWrites) {
  asio::io_context ioc;
  struct Got {
    Error read;
    Error write;
    Error datagram;
  };
  Got g = nc::RunTask(ioc, [&]() -> nc::Task<Got> {
    Got g;
    const ConnectionConfig server_config;
    auto p = co_await ConnectStreamPair(server_config);
    auto ex = co_await asio::this_coro::executor;
    auto s = co_await p.client->Open(true);
    (void)co_await (*s)->Write(nc::Bytes("x"));
    (void)co_await p.served->Accept(true);
    // Spawned, not awaited, so that this coroutine can go on to its Read while the peer closes.
    asio::co_spawn(
        ex, [&]() -> nc::Task<void> { co_await p.served->Close(0x42, "going away"); },
        asio::detached);
    uint8_t b[8];
    g.read = (co_await (*s)->Read(b)).err;
    g.write = (co_await (*s)->Write(nc::Bytes("y"))).err;
    // Called without a deadline: the connection's end is what has to finish it.
    g.datagram = (co_await p.client->ReceiveDatagram()).error();
    co_await CloseStreamPair(p);
    co_return g;
  }());
  for (const Error& e : {g.read, g.write, g.datagram}) {
    ASSERT_TRUE(e);
    // The text must carry the peer's close code, so a plain kEOF or kClosed would not pass.
    EXPECT_NE(e.text().find("0x42"), std::string::npos) << e.text();
  }
}

// Flows run on strands of their own and share one QUIC connection: a stream opened on another
// thread's executor carries an echo and reports that executor as its own.
TEST(QuicStreamConn, UsableFromAnotherThreadsExecutor) {
  asio::io_context ioc;
  asio::io_context other;
  // Without the guard run() would return at once, as `other` has no work until the user coroutine
  // is spawned on it.
  auto work = asio::make_work_guard(other);
  std::thread runner([&] { other.run(); });
  struct Got {
    std::string echoed;
    bool on_users_executor = false;
  };
  Got g = nc::RunTask(ioc, [&]() -> nc::Task<Got> {
    Got g;
    const ConnectionConfig server_config;
    auto p = co_await ConnectStreamPair(server_config);
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(
        ex,
        [&]() -> nc::Task<void> {
          auto s = co_await p.served->Accept(true);
          // The echoing side stays on the first executor, so the bytes cross between the two
          // threads in both directions.
          if (!s) co_return;
          std::string got = co_await ReadStreamToEnd(**s);
          (void)co_await (*s)->Write(nc::Bytes(got));
          (*s)->Close();
        },
        asio::detached);
    auto user = [&]() -> nc::Task<Got> {
      Got u;
      auto s = co_await p.client->Open(true);
      // Returns the empty result, which fails both expectations at the end of the test.
      if (!s) co_return u;
      u.on_users_executor = (*s)->get_executor() == other.get_executor();
      const std::string body = StreamPattern(300000, 7);
      (void)co_await (*s)->Write(nc::Bytes(body));
      (*s)->CloseWrite();
      u.echoed = co_await ReadStreamToEnd(**s);
      co_return u;
    };
    // Runs user() on the other thread while this coroutine waits; the result is assigned after
    // coming back to its own executor. The `user` lambda is a local that outlives the wait, as its
    // captures require.
    g = co_await asio::co_spawn(other.get_executor(), user(), asio::use_awaitable);
    co_await CloseStreamPair(p);
    co_return g;
  }());
  // Releasing the guard lets run() return once its work is done. The join must follow before
  // `other` and the thread object go out of scope, since destroying a joinable std::thread ends
  // the program.
  work.reset();
  runner.join();
  EXPECT_TRUE(g.on_users_executor);
  EXPECT_TRUE(g.echoed == StreamPattern(300000, 7));
}

}  // namespace
}  // namespace tarsel::transport::quic

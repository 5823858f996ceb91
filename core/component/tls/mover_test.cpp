// The relay's whole-direction moves through a TLS connection (OpenSSL's server and client, and
// the engine's own client and server, each against an OpenSSL end): records received are opened
// into blocks and written on, and what a TCP source gives is sealed and sent, byte for byte,
// whatever the record sizes, and through Read and Write when a socket has a deadline (no direct
// calls then). The engine's server sits on a recording layer that stopped, as a camouflage
// server's does once it took the client.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "common/net/conn/tcp_conn.h"
#include "common/net/recording_conn.h"
#include "component/ca/tls_config.h"
#include "component/tls/client.h"
#include "component/tls/engine/conn.h"
#include "component/tls/server/conn.h"
#include "component/tls/server/ech_test_keys.h"
#include "component/tls/server_config.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace tarsel::component::tls {
namespace {

namespace nc = common::net::conn;
namespace asio = boost::asio;
namespace nt = nerovik::testing;
using namespace std::chrono_literals;

// Adds up the amounts the mover reports along the way, to be compared with the total it returns at
// the end.
struct Tally final : nc::ByteCounter {
  int64_t n = 0;
  void Count(int64_t d) override { n += d; }
};

enum class Mover { kOpenSslServer, kOpenSslClient, kEngineClient, kEngineServer };

struct MoveCase {
  const char* name;
  Mover mover;
  bool write_to;             // records -> plain socket (else plain socket -> records)
  size_t piece;              // the size of each write on the sending side
  bool plain_deadline;       // the plain socket has a deadline: Read and Write instead
  size_t total = 3'000'000;  // bytes moved
};

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>('a' + (i * 7 + i / 977) % 26);
  return s;
}

// Reads c to its end.
nc::Task<std::string> Drain(nc::Conn& c) {
  std::string got;
  std::vector<uint8_t> buf(70000);
  for (;;) {
    nc::IoResult r = co_await c.Read(buf);
    // The bytes are kept before the error is looked at, since a read may bring both.
    got.append(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n));
    if (r.err) {
      EXPECT_TRUE(Is(r.err, nc::kEOF)) << r.err.text();
      co_return got;
    }
  }
}

// Writes `text` in pieces, then ends the direction.
nc::Task<void> Send(nc::Conn& c, const std::string& text, size_t piece) {
  // The last piece is what remains: 3000000 bytes in pieces of 700 end with one of 500. Both `c`
  // and `text` are references, so they must outlive this coroutine, which Run starts detached.
  for (size_t at = 0; at < text.size(); at += piece) {
    const size_t n = std::min(piece, text.size() - at);
    nc::IoResult w = co_await c.Write(nc::Bytes(text).subspan(at, n));
    EXPECT_FALSE(w.err) << w.err.text();
  }
  // The end of the stream is what lets the mover, and after it Drain, finish.
  c.CloseWrite();
}

class TlsStreamMover : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One directory and certificate serve every case of the suite, so openssl runs once.
    dir_ = new nt::TempDir("tls-mover");
    nt::Shell(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
        "-subj /CN=mover.test -keyout " +
        dir_->File("key.pem") + " -out " + dir_->File("cert.pem") + " 2>/dev/null");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // Moves the case's bytes and returns what arrived, with the mover's count and counter.
  std::string Run(const MoveCase& c, int64_t* moved_n, int64_t* counted) {
    auto loader = ca::NewTLSKeyPairLoader(dir_->Read("cert.pem"), dir_->Read("key.pem"));
    EXPECT_TRUE(loader);
    ServerConfig server_config;
    server_config.Certificate = *loader;
    auto server_context = ServerContext::New(std::move(server_config));
    EXPECT_TRUE(server_context);
    auto base = std::make_shared<ca::TLSConfig>();
    base->ServerName = "mover.test";
    // The test certificate is self-signed, so verification would refuse it.
    base->InsecureSkipVerify = true;
    ca::Option opt;
    opt.TLSConfig = base;
    const ca::TLSConfigPtr client_config = ca::GetTLSConfig(opt).value();
    const std::string text = Pattern(c.total);

    asio::io_context ioc;
    // The coroutines below capture this frame by reference, including those started detached. They
    // are expected to be done with it by the time Drain returns.
    return nc::RunTask(ioc, [&]() -> nc::Task<std::string> {
      auto tls_pair = co_await nc::TcpPair();
      auto plain_pair = co_await nc::TcpPair();
      std::shared_ptr<nc::TcpConn> client_raw = tls_pair.first;
      std::shared_ptr<nc::TcpConn> server_raw = tls_pair.second;
      std::shared_ptr<nc::TcpConn> plain_near = plain_pair.first;
      std::shared_ptr<nc::TcpConn> plain_far = plain_pair.second;
      std::shared_ptr<Conn> openssl_client;
      std::shared_ptr<engine::Conn> engine_client;
      std::shared_ptr<nc::Conn> client;
      // Two pointers to the same connection: the typed one is for the handshake call, the base one
      // for the move. Whichever typed pointer is set tells later code which implementation runs.
      if (c.mover == Mover::kEngineClient) {
        client = engine_client = engine::Client(client_raw, client_config);
      } else {
        client = openssl_client = Client(client_raw, client_config).value();
      }
      std::shared_ptr<Conn> openssl_server;
      std::shared_ptr<server::Conn> engine_server;
      std::shared_ptr<common::net::RecordingConn> recording;
      std::shared_ptr<nc::Conn> server;
      if (c.mover == Mover::kEngineServer) {
        recording = std::make_shared<common::net::RecordingConn>(server_raw);
        server = engine_server = std::make_shared<server::Conn>(recording);
      } else {
        server = openssl_server = Server(server_raw, *server_context).value();
      }
      // The server's handshake runs beside the client's because each waits for messages from the
      // other. The flag is set after a failed handshake too, so the wait below still ends and the
      // expectation reports the error.
      bool server_done = false;
      asio::co_spawn(
          co_await asio::this_coro::executor,
          [&]() -> nc::Task<void> {
            Error err;
            // The engine's server takes the hello in separate steps: read the message, parse it,
            // then hand both the parsed and the raw form to Handshake. The recorded bytes are
            // taken only after that, before the move begins.
            if (engine_server) {
              auto message = co_await engine_server->ReadClientHello();
              EXPECT_TRUE(message);
              auto hello = server::ParseClientHello(message.value());
              EXPECT_TRUE(hello);
              err = co_await engine_server->Handshake(hello.value(), message.value(),
                                                      server::testing::SelfSignedTestCredential());
              (void)recording->TakeRecorded();
            } else {
              err = co_await openssl_server->HandshakeContext(nullptr);
            }
            EXPECT_FALSE(err) << err.text();
            server_done = true;
          },
          asio::detached);
      Error client_err;
      if (engine_client) {
        client_err = co_await engine_client->HandshakeContext(nullptr);
      } else {
        client_err = co_await openssl_client->HandshakeContext(nullptr);
      }
      EXPECT_FALSE(client_err) << client_err.text();
      // The client can finish first, while its last message is still on the way, so the move must
      // wait until the server is ready too.
      while (!server_done) {
        asio::steady_timer pause(co_await asio::this_coro::executor, 5ms);
        co_await pause.async_wait(asio::use_awaitable);
      }
      // Set on the socket handed to the mover and only after the handshakes. Sixty seconds is
      // meant to be there, not to expire.
      if (c.plain_deadline) plain_near->SetDeadline(std::chrono::steady_clock::now() + 60s);
      const bool server_moves = c.mover == Mover::kOpenSslServer || c.mover == Mover::kEngineServer;
      nc::Conn& mover_conn = server_moves ? static_cast<nc::Conn&>(*server) : *client;
      // A cast to a reference throws if the connection is not a StreamMover, so a case cannot go
      // on without the interface it tests.
      auto& mover = dynamic_cast<nc::StreamMover&>(mover_conn);
      nc::Conn& peer = server_moves ? static_cast<nc::Conn&>(*client) : *server;
      // The sending end runs beside the move; the receiving end is read here.
      nc::Conn& sender = c.write_to ? static_cast<nc::Conn&>(peer) : *plain_far;
      // With write_to the bytes go peer, mover, plain_near, plain_far; otherwise they go
      // plain_far, plain_near, mover, peer. The mover is always in the middle, and the two outer
      // ends are driven by Send and Drain.
      nc::Conn& receiver = c.write_to ? static_cast<nc::Conn&>(*plain_far) : peer;
      // Sending has to overlap with the move: three megabytes can exceed what the sockets buffer,
      // and Send would then wait for a reader that never starts.
      asio::co_spawn(co_await asio::this_coro::executor, Send(sender, text, c.piece),
                     asio::detached);
      Tally counter;
      asio::co_spawn(
          co_await asio::this_coro::executor,
          [&]() -> nc::Task<void> {
            nc::CopyResult moved;
            if (c.write_to) {
              moved = co_await mover.WriteTo(*plain_near, counter);
              // Passes the end of the stream on to the receiver; without it Drain would keep
              // waiting for more.
              plain_near->CloseWrite();
            } else {
              moved = co_await mover.ReadFrom(*plain_near, counter);
              mover_conn.CloseWrite();
            }
            // No co_await stands between CloseWrite and the storing of moved.n, so this coroutine
            // does not give way before the result is written.
            EXPECT_FALSE(moved.err) << moved.err.text();
            *moved_n = moved.n;
          },
          asio::detached);
      // Drain returns only at the end of the stream, so the counter is read after the last byte
      // has arrived.
      std::string got = co_await Drain(receiver);
      *counted = counter.n;
      co_return got;
    }());
  }

  static nt::TempDir* dir_;
};

nt::TempDir* TlsStreamMover::dir_ = nullptr;

TEST_F(TlsStreamMover, MovesEveryByteEitherWay) {
  // The piece size steers the record sizes. A TLS record holds at most 16384 bytes of plaintext,
  // so a write of 1 << 20 needs at least 64 records, while writes of 700 or 1000 fit in one each.
  // The rows leave out `total` and so move the default 3000000 bytes.
  const MoveCase cases[] = {
      {"server opens large records", Mover::kOpenSslServer, true, 1 << 20, false},
      {"server opens small records", Mover::kOpenSslServer, true, 2048, false},
      {"client opens large records", Mover::kOpenSslClient, true, 1 << 20, false},
      {"client seals what a source gives", Mover::kOpenSslClient, false, 1 << 20, false},
      {"server seals small source writes", Mover::kOpenSslServer, false, 1000, false},
      {"opening through Read and Write", Mover::kOpenSslServer, true, 5000, true},
      {"sealing through Read and Write", Mover::kOpenSslClient, false, 5000, true},
      {"engine client opens large records", Mover::kEngineClient, true, 1 << 20, false},
      {"engine client opens small records", Mover::kEngineClient, true, 700, false},
      {"engine client seals what a source gives", Mover::kEngineClient, false, 1 << 20, false},
      {"engine client seals small source writes", Mover::kEngineClient, false, 1000, false},
      {"engine client opens through Read and Write", Mover::kEngineClient, true, 5000, true},
      {"engine client seals through Read and Write", Mover::kEngineClient, false, 5000, true},
      {"engine server opens large records", Mover::kEngineServer, true, 1 << 20, false},
      {"engine server opens small records", Mover::kEngineServer, true, 700, false},
      {"engine server seals what a source gives", Mover::kEngineServer, false, 1 << 20, false},
      {"engine server seals small source writes", Mover::kEngineServer, false, 1000, false},
      {"engine server opens through Read and Write", Mover::kEngineServer, true, 5000, true},
      {"engine server seals through Read and Write", Mover::kEngineServer, false, 5000, true},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting at -1 makes a result that was never stored differ from any real count, zero
    // included.
    int64_t moved = -1;
    int64_t counted = -1;
    const std::string got = Run(c, &moved, &counted);
    EXPECT_EQ(got.size(), c.total);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of three million
    // characters; the size check above gives the first hint instead.
    EXPECT_TRUE(got == Pattern(c.total));
    // The returned total and the counter's sum are reported by separate means, so each is checked
    // against the bytes sent.
    EXPECT_EQ(moved, static_cast<int64_t>(c.total));
    EXPECT_EQ(counted, static_cast<int64_t>(c.total));
  }
}

}  // namespace
}  // namespace tarsel::component::tls

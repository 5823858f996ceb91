#include "transport/sudoku/handshake.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "common/net/conn/forwarding_layer_for_test.h"
#include "common/net/conn/run_for_test.h"
#include "transport/sudoku/address.h"
#include "transport/sudoku/crypto/hex.h"
#include "transport/sudoku/obfs/sudoku/memory_conn_for_test.h"
#include "transport/sudoku/replay_protector.h"

namespace tarsel::transport::sudoku {
namespace {

namespace asio = boost::asio;
using common::net::conn::RunTask;
using common::net::conn::TcpPair;
using namespace std::chrono_literals;

// Keeps a copy of every byte written through it.
class TeeConn final : public conn::ForwardingLayer {
 public:
  using ForwardingLayer::ForwardingLayer;
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override {
    written.insert(written.end(), p.begin(), p.end());
    return ForwardingLayer::Write(p);
  }
  std::vector<uint8_t> written;
};

struct Stack {
  std::string name;
  std::string aead = "chacha20-poly1305";
  std::string table_type = "prefer_entropy";
  std::vector<std::string> patterns;
  bool legacy_mask = true;
  bool pure_downlink = true;
};

ProtocolConfig Client(const Stack& s, const std::string& key = "handshake-test-key") {
  ProtocolConfig c;
  c.key = key;
  c.aead_method = s.aead;
  c.server_address = "127.0.0.1:8443";
  c.target_address = "example.com:80";
  c.disable_http_mask = !s.legacy_mask;
  c.enable_pure_downlink = s.pure_downlink;
  auto tables = NewTablesWithCustomPatterns(ClientAEADSeed(key), s.table_type, "", s.patterns);
  EXPECT_TRUE(tables) << tables.error().text();
  if (tables->size() == 1)
    c.table = tables->front();
  else
    c.tables = *tables;
  return c;
}

ProtocolConfig Server(const Stack& s) {
  ProtocolConfig c;
  c.key = "handshake-test-key";
  c.aead_method = s.aead;
  c.enable_pure_downlink = s.pure_downlink;
  c.handshake_timeout_seconds = 2;
  auto tables =
      NewServerTablesWithCustomPatterns(ServerAEADSeed(c.key), s.table_type, "", s.patterns);
  EXPECT_TRUE(tables) << tables.error().text();
  if (tables->size() == 1)
    c.table = tables->front();
  else
    c.tables = *tables;
  return c;
}

std::vector<uint8_t> Sample(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<uint8_t>(i * 13 + i / 251);
  return v;
}

conn::Task<std::vector<uint8_t>> ReadN(conn::Conn& c, size_t n) {
  std::vector<uint8_t> out(n);
  size_t got = 0;
  while (got < n) {
    auto r = co_await c.Read(std::span(out).subspan(got));
    got += r.n;
    if (r.err) break;
  }
  out.resize(got);
  co_return out;
}

TEST(HandshakeTest, ClientAndServerAgreeOverEverySetup) {
  const Stack setups[] = {
      {"default", "chacha20-poly1305", "prefer_entropy", {}, true, true},
      {"aes packed", "aes-128-gcm", "prefer_entropy", {}, true, false},
      {"none no mask", "none", "prefer_ascii", {}, false, true},
      {"two patterns",
       "chacha20-poly1305",
       "prefer_entropy",
       {"xpxvvpvv", "vxpvxvvp"},
       true,
       false},
      {"split tables", "aes-128-gcm", "up_ascii_down_entropy", {"xpxvvpvv"}, false, true},
      {"split packed", "chacha20-poly1305", "up_entropy_down_ascii", {}, true, false},
  };
  for (const Stack& s : setups) {
    SCOPED_TRACE(s.name);
    asio::io_context ioc;
    auto [client_tcp, server_tcp] = RunTask(ioc, TcpPair());
    auto data = Sample(50000);
    std::vector<uint8_t> echoed;
    Error client_err, server_err;
    ServerSession session;
    asio::co_spawn(
        ioc,
        [&, server_tcp = server_tcp]() -> conn::Task<void> {
          auto hs = co_await ServerHandshake(server_tcp, Server(s));
          if (hs.err) {
            server_err = hs.err;
            co_return;
          }
          auto got = co_await ReadServerSession(*hs.conn);
          if (!got) {
            server_err = got.error();
            co_return;
          }
          session = *got;
          auto body = co_await ReadN(*hs.conn, data.size());
          co_await hs.conn->Write(body);
        },
        asio::detached);
    asio::co_spawn(
        ioc,
        [&, client_tcp = client_tcp]() -> conn::Task<void> {
          auto rc = co_await ClientHandshake(client_tcp, Client(s));
          if (!rc) {
            client_err = rc.error();
            co_return;
          }
          auto target = EncodeAddress("example.com:80");
          co_await WriteKIPMessage(**rc, kKIPOpenTCP, *target);
          co_await (*rc)->Write(data);
          echoed = co_await ReadN(**rc, data.size());
        },
        asio::detached);
    ioc.restart();
    ioc.run();
    EXPECT_FALSE(client_err) << client_err.text();
    EXPECT_FALSE(server_err) << server_err.text();
    EXPECT_EQ(session.type, SessionType::kTCP);
    EXPECT_EQ(session.target, "example.com:80");
    EXPECT_TRUE(echoed == data);
  }
}

// A wrong key, a stale hello or a replayed one: the server answers nothing, and hands every
// byte the client sent to the fallback.
TEST(HandshakeTest, StrangersGetNoByteAndTheirBytesAreKept) {
  struct Case {
    std::string name;
    Stack setup;
    std::string key;
    std::chrono::seconds skew;
    std::string error;  // empty: accepted
  } cases[] = {
      {"60 s behind", Stack{}, "handshake-test-key", -60s, ""},
      {"60 s ahead", Stack{}, "handshake-test-key", 60s, ""},
      {"61 s behind", Stack{}, "handshake-test-key", -61s, "time skew/replay"},
      {"61 s ahead", Stack{}, "handshake-test-key", 61s, "time skew/replay"},
      // Another key is another shuffle too: the codec already fails.
      {"wrong key", Stack{}, "other-key", 0s, "handshake read failed: INVALID_SUDOKU_MAP_MISS"},
      {"wrong key, two tables",
       {"two", "chacha20-poly1305", "prefer_entropy", {"xpxvvpvv", "vxpvxvvp"}, true, true},
       "other-key",
       0s,
       "handshake table selection failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context ioc;
    auto [client_tcp, server_tcp] = RunTask(ioc, TcpPair());
    auto tee = std::make_shared<TeeConn>(client_tcp);
    ServerHandshakeResult result;
    Error client_err;
    asio::co_spawn(
        ioc,
        [&, server_tcp = server_tcp]() -> conn::Task<void> {
          result = co_await ServerHandshake(server_tcp, Server(c.setup));
          // The server would hand the connection on; here it ends it.
          server_tcp->Close();
        },
        asio::detached);
    asio::co_spawn(
        ioc,
        [&]() -> conn::Task<void> {
          auto rc = co_await ClientHandshake(tee, Client(c.setup, c.key), c.skew);
          if (!rc) client_err = rc.error();
        },
        asio::detached);
    ioc.restart();
    ioc.run();
    if (c.error.empty()) {
      EXPECT_FALSE(result.err) << result.err.text();
      EXPECT_FALSE(client_err) << client_err.text();
      continue;
    }
    ASSERT_TRUE(result.suspicious);
    EXPECT_TRUE(result.err.text().starts_with(c.error)) << result.err.text();
    // Every byte the server took, in order; what it had not read yet is still on the socket.
    const auto& recorded = result.suspicious->recorded;
    ASSERT_LE(recorded.size(), tee->written.size());
    EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), tee->written.begin()));
    EXPECT_GT(recorded.size(), 100u);
    // Nothing came back: the client's read of the server hello met the end.
    EXPECT_TRUE(client_err.text().starts_with("read server hello failed: ")) << client_err.text();
  }
}

// Remembers the read deadline the handshake set.
class DeadlineRecordingConn final : public conn::ForwardingLayer {
 public:
  using ForwardingLayer::ForwardingLayer;
  Error SetReadDeadline(conn::Deadline t) override {
    if (t != conn::kNoDeadline) read_deadline = t;
    return ForwardingLayer::SetReadDeadline(t);
  }
  conn::Deadline read_deadline = conn::kNoDeadline;
};

// A handshake through a tunnel stream waits behind the tunnel's requests: it gets at least
// 15 s whatever the listener's own bound, which still holds for direct connections.
TEST(HandshakeTest, TunnelStreamsGetAtLeastFifteenSeconds) {
  struct Case {
    const char* name;
    bool tunnel_stream;
    int configured;
    std::chrono::seconds bound;
  } cases[] = {
      {"tunnel stream, 5 configured", true, 5, 15s},
      {"tunnel stream, none configured", true, 0, 15s},
      {"tunnel stream, 30 configured", true, 30, 30s},
      {"direct, 5 configured", false, 5, 5s},
      {"direct, none configured", false, 0, 5s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context ioc;
    ProtocolConfig cfg = Server(Stack{});
    cfg.http_mask_mode = "stream";
    cfg.handshake_timeout_seconds = c.configured;
    if (c.tunnel_stream) cfg = cfg.TunnelStreamConfig();
    // A client that sends nothing and goes: the handshake ends at once, the bound it set is
    // what is left to see.
    auto silent = std::make_shared<fakes::MemoryConn>(ioc.get_executor());
    auto recording = std::make_shared<DeadlineRecordingConn>(silent);
    const auto start = conn::Clock::now();
    ServerHandshakeResult result = RunTask(ioc, ServerHandshake(recording, cfg));
    EXPECT_TRUE(result.err);
    const auto set = recording->read_deadline - start;
    EXPECT_GE(set, c.bound);
    EXPECT_LT(set, c.bound + 1s);
  }
}

TEST(HandshakeTest, ReplayedHelloIsRefused) {
  asio::io_context ioc;
  auto [client_tcp, server_tcp] = RunTask(ioc, TcpPair());
  auto tee = std::make_shared<TeeConn>(client_tcp);
  ServerHandshakeResult first;
  asio::co_spawn(
      ioc,
      [&, server_tcp = server_tcp]() -> conn::Task<void> {
        const ProtocolConfig config = Server({});
        first = co_await ServerHandshake(server_tcp, config);
      },
      asio::detached);
  asio::co_spawn(
      ioc,
      [&]() -> conn::Task<void> {
        const ProtocolConfig config = Client({});
        (void)co_await ClientHandshake(tee, config);
      },
      asio::detached);
  ioc.restart();
  ioc.run();
  ASSERT_FALSE(first.err) << first.err.text();

  auto replay = std::make_shared<fakes::MemoryConn>(ioc.get_executor(), tee->written);
  auto second = RunTask(ioc, ServerHandshake(replay, Server({})));
  ASSERT_TRUE(second.suspicious);
  EXPECT_EQ(second.err.text(), "replay");
  EXPECT_TRUE(replay->writes.empty());
  EXPECT_EQ(second.suspicious->recorded, tee->written);
}

TEST(ReplayProtectorTest, KeepsNoncesTheirWholeWindow) {
  ReplayProtector p;
  using Clock = ReplayProtector::Clock;
  auto t0 = Clock::time_point(std::chrono::seconds(1'700'000'000));
  ReplayProtector::Nonce a{1}, b{2};
  EXPECT_TRUE(p.Allow("u", t0, a, t0));
  EXPECT_FALSE(p.Allow("u", t0 + 59s, a, t0));
  EXPECT_TRUE(p.Allow("v", t0, a, t0));  // per user
  EXPECT_TRUE(p.Allow("u", t0 + 61s, a, t0));
  // A hello stamped 60 s ahead passes the skew check until 120 s from now: its nonce is kept
  // until then, not only for 60 s.
  EXPECT_TRUE(p.Allow("u", t0, b, t0 + 60s));
  EXPECT_FALSE(p.Allow("u", t0 + 100s, b, t0 + 60s));
  EXPECT_TRUE(p.Allow("u", t0 + 121s, b, t0 + 60s));
  // Users whose nonces all expired leave nothing behind; the whole map is capped.
  for (int i = 0; i < 1000; ++i)
    p.Allow("user" + std::to_string(i), t0, a, t0);
  p.Allow("late", t0 + 1000s, a, t0 + 1000s);
  EXPECT_EQ(p.Size(), 1u);
  for (size_t i = 0; i < ReplayProtector::kTotalLimit + 10; ++i) {
    ReplayProtector::Nonce n{};
    std::memcpy(n.data(), &i, sizeof i);
    p.Allow("flood" + std::to_string(i % 100), t0 + 2000s, n, t0 + 2000s);
  }
  EXPECT_LE(p.Size(), ReplayProtector::kTotalLimit);
}

TEST(HandshakeTest, SessionMessagesAndKeyBases) {
  asio::io_context ioc;
  auto sink = std::make_shared<fakes::MemoryConn>(ioc.get_executor());
  RunTask(ioc, WriteKIPMessage(*sink, kKIPKeepAlive, std::vector<uint8_t>{1, 2}));
  RunTask(ioc, WriteKIPMessage(*sink, kKIPKeepAlive, {}));
  RunTask(ioc, WriteKIPMessage(*sink, kKIPOpenTCP, *EncodeAddress("[::1]:53")));
  RunTask(ioc, WriteKIPMessage(*sink, 0x33, {}));
  auto src = std::make_shared<fakes::MemoryConn>(ioc.get_executor(), sink->Written());
  auto s = RunTask(ioc, ReadServerSession(*src));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->target, "[::1]:53");
  EXPECT_EQ(RunTask(ioc, ReadServerSession(*src)).error().text(), "unknown kip message: 51");

  // Pinned: both peers must derive these from the seed.
  auto psk = DerivePSKDirectionalBases("seed");
  std::string hex = crypto::EncodeHex(psk.c2s);
  // HKDF-Expand(SHA-256("seed"), "sudoku-psk-c2s", 32), worked out independently.
  EXPECT_EQ(hex, "7ddb4dd964d328480380e0f32050ee5676f8591fbe3190b4ec481246d4b4659d");
}

}  // namespace
}  // namespace tarsel::transport::sudoku

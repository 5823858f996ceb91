#include "transport/sudoku/early_handshake.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "transport/sudoku/address.h"
#include "transport/sudoku/early_handshake_conn.h"

namespace tarsel::transport::sudoku {
namespace early_test {

namespace asio = boost::asio;
using common::net::conn::RunTask;
using common::net::conn::TcpPair;
using namespace std::chrono_literals;

constexpr char kEarlyKey[] = "early-handshake-test-key";

struct EarlySetup {
  std::string name;
  std::string aead = "chacha20-poly1305";
  std::string table_type = "prefer_entropy";
  std::vector<std::string> patterns;
  bool pure_downlink = true;
};

ProtocolConfig EarlyClientConfig(const EarlySetup& s, const std::string& key = kEarlyKey) {
  ProtocolConfig c;
  c.key = key;
  c.aead_method = s.aead;
  c.enable_pure_downlink = s.pure_downlink;
  auto tables = NewTablesWithCustomPatterns(ClientAEADSeed(key), s.table_type, "", s.patterns);
  EXPECT_TRUE(tables) << tables.error().text();
  if (tables->size() == 1)
    c.table = tables->front();
  else
    c.tables = *tables;
  return c;
}

ProtocolConfig EarlyServerConfig(const EarlySetup& s) {
  ProtocolConfig c;
  c.key = kEarlyKey;
  c.aead_method = s.aead;
  c.enable_pure_downlink = s.pure_downlink;
  auto tables =
      NewServerTablesWithCustomPatterns(ServerAEADSeed(c.key), s.table_type, "", s.patterns);
  EXPECT_TRUE(tables) << tables.error().text();
  if (tables->size() == 1)
    c.table = tables->front();
  else
    c.tables = *tables;
  return c;
}

conn::Task<std::vector<uint8_t>> ReadEarlyBytes(conn::Conn& c, size_t n) {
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

// The hello rides the opening request and the answer; the tunnel then carries the first
// session message and data both ways with no exchange inside it, and the server handshake
// returns at once with the client's user hash.
TEST(EarlyHandshakeTest, TunnelCarriesTheSessionWithoutAnExchangeInside) {
  const EarlySetup setups[] = {
      {"default", "chacha20-poly1305", "prefer_entropy", {}, true},
      {"aes packed downlink", "aes-128-gcm", "prefer_entropy", {}, false},
      // The client may pick either table: the server tries its candidates in turn.
      {"two patterns", "chacha20-poly1305", "prefer_entropy", {"xpxvvpvv", "vxpvxvvp"}, false},
      {"split tables", "none", "up_ascii_down_entropy", {"xpxvvpvv"}, true},
  };
  for (const EarlySetup& s : setups) {
    SCOPED_TRACE(s.name);
    asio::io_context ioc;
    auto [client_tcp, server_tcp] = RunTask(ioc, TcpPair());
    std::vector<uint8_t> data(40000);
    for (size_t i = 0; i < data.size(); ++i)
      data[i] = static_cast<uint8_t>(i * 7 + i / 253);
    std::vector<uint8_t> echoed;
    Error client_err, server_err;
    std::string user_hash;
    ServerSession session;
    asio::co_spawn(
        ioc,
        [&, client_tcp = client_tcp, server_tcp = server_tcp]() -> conn::Task<void> {
          const ProtocolConfig client_cfg = EarlyClientConfig(s);
          const ProtocolConfig server_cfg = EarlyServerConfig(s);
          auto client = co_await EarlyClientHandshake::New(client_cfg);
          if (!client) {
            client_err = client.error();
            co_return;
          }
          const conn::Executor ex = co_await asio::this_coro::executor;
          auto processing = ProcessEarlyClientPayload(ex, server_cfg, (*client)->RequestPayload());
          auto server = co_await std::move(processing);
          if (!server) {
            server_err = server.error();
            co_return;
          }
          if (Error e = co_await (*client)->ProcessResponse(server->response_payload)) {
            client_err = e;
            co_return;
          }
          auto client_end = (*client)->WrapConn(client_tcp);
          auto server_wrapped = server->WrapConn(server_tcp);
          if (!client_end || !server_wrapped) {
            client_err = Error::New("wrap failed");
            co_return;
          }
          auto server_end =
              std::make_shared<EarlyHandshakeConn>(*server_wrapped, server->user_hash);
          auto hs = co_await ServerHandshake(server_end, server_cfg);
          if (hs.err) {
            server_err = hs.err;
            co_return;
          }
          user_hash = hs.user_hash;
          auto target = EncodeAddress("example.com:443");
          co_await WriteKIPMessage(**client_end, kKIPOpenTCP, *target);
          co_await (*client_end)->Write(data);
          auto got = co_await ReadServerSession(*hs.conn);
          if (!got) {
            server_err = got.error();
            co_return;
          }
          session = *got;
          auto body = co_await ReadEarlyBytes(*hs.conn, data.size());
          co_await hs.conn->Write(body);
          echoed = co_await ReadEarlyBytes(**client_end, data.size());
        },
        [](std::exception_ptr e) {
          if (e) std::rethrow_exception(e);
        });
    ioc.restart();
    ioc.run();
    EXPECT_FALSE(client_err) << client_err.text();
    EXPECT_FALSE(server_err) << server_err.text();
    EXPECT_EQ(user_hash.size(), 16u);
    EXPECT_EQ(session.type, SessionType::kTCP);
    EXPECT_EQ(session.target, "example.com:443");
    EXPECT_TRUE(echoed == data);
  }
}

// Payloads the server must refuse, and answers the client must refuse.
TEST(EarlyHandshakeTest, RefusesReplaysStaleHellosWrongKeysAndForeignAnswers) {
  enum class Fault { kReplay, kStale, kInTime, kWrongKey, kEmpty, kForeignAnswer, kWrapFirst };
  struct Case {
    const char* name;
    Fault fault;
    std::string error;  // empty: accepted
  } cases[] = {
      {"the same payload twice", Fault::kReplay, "replay detected"},
      {"a hello 61 s old", Fault::kStale, "time skew/replay"},
      {"a hello 60 s old", Fault::kInTime, ""},
      {"another key", Fault::kWrongKey, "INVALID_SUDOKU_MAP_MISS"},
      {"an empty payload", Fault::kEmpty, "empty early payload"},
      {"the answer to another hello", Fault::kForeignAnswer, "early handshake nonce mismatch"},
      {"wrapping before the answer", Fault::kWrapFirst, "early handshake not completed"},
  };
  const EarlySetup setup{"default", "chacha20-poly1305", "prefer_entropy", {}, true};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context ioc;
    Error err;
    asio::co_spawn(
        ioc,
        [&]() -> conn::Task<void> {
          const ProtocolConfig server_cfg = EarlyServerConfig(setup);
          const ProtocolConfig client_cfg =
              EarlyClientConfig(setup, c.fault == Fault::kWrongKey ? "another-key" : kEarlyKey);
          const std::chrono::seconds skew =
              c.fault == Fault::kStale ? -61s : (c.fault == Fault::kInTime ? -60s : 0s);
          auto client = co_await EarlyClientHandshake::New(client_cfg, skew);
          if (!client) {
            err = client.error();
            co_return;
          }
          if (c.fault == Fault::kWrapFirst) {
            auto wrapped = (*client)->WrapConn(nullptr);
            if (!wrapped) err = wrapped.error();
            co_return;
          }
          std::vector<uint8_t> payload = (*client)->RequestPayload();
          if (c.fault == Fault::kEmpty) payload.clear();
          const conn::Executor ex = co_await asio::this_coro::executor;
          if (c.fault == Fault::kReplay) {
            auto first = co_await ProcessEarlyClientPayload(ex, server_cfg, payload);
            if (!first) {
              err = Errorf("first: %w", first.error());
              co_return;
            }
          }
          auto server = co_await ProcessEarlyClientPayload(ex, server_cfg, payload);
          if (!server) {
            err = server.error();
            co_return;
          }
          std::vector<uint8_t> answer = server->response_payload;
          if (c.fault == Fault::kForeignAnswer) {
            auto other = co_await EarlyClientHandshake::New(client_cfg);
            auto other_server =
                co_await ProcessEarlyClientPayload(ex, server_cfg, (*other)->RequestPayload());
            if (!other_server) {
              err = Errorf("other: %w", other_server.error());
              co_return;
            }
            answer = other_server->response_payload;
          }
          err = co_await (*client)->ProcessResponse(answer);
          if (!err && !(*client)->Ready()) err = Error::New("not ready after the answer");
        },
        [](std::exception_ptr e) {
          if (e) std::rethrow_exception(e);
        });
    ioc.run();
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.text();
    } else {
      EXPECT_NE(err.text().find(c.error), std::string::npos) << err.text();
    }
  }
}

}  // namespace early_test
}  // namespace tarsel::transport::sudoku

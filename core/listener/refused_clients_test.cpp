// How every protocol server that authenticates its clients lets go of one it refuses: a client
// that sends random bytes of any length, or replays a recorded Shadowsocks request (also the
// Shadowsocks layer of a Trojan server), gets no answer and no end of the connection before the
// handshake time-out, then an orderly FIN before twice it; one that closes first gets the FIN at
// once. No length and no reset tells a server apart.
#include <array>
#include <functional>
#include <random>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/conn/errors.h"
#include "common/net/conn/run_for_test.h"
#include "common/net/conn/tcp_conn.h"
#include "component/listen/handshake_timeout_for_test.h"
#include "listener/listener.h"
#include "listener/manager_fixture_for_test.h"
#include "listener/parse.h"
#include "support/echo_server.h"
#include "support/ports.h"
#include "transport/shadowsocks/core/cipher.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"
#include "transport/shadowsocks/method/method.h"
#include "transport/socks5/addr.h"
#include "transport/trojan/header.h"
#include "transport/trojan/key.h"

namespace tarsel::listener {
namespace {

namespace asio = boost::asio;
namespace conn = common::net::conn;
using nerovik::testing::FreePort;
using std::chrono::milliseconds;

// Short, so that the whole table runs in about a second; the servers hold a refused client
// between one and two of these after the accept.
constexpr milliseconds kHandshake{500};
// What a loaded machine may add to a server's own timing.
constexpr milliseconds kSlack{1500};

constexpr char kSs2022Key[] = "AAECAwQFBgcICQoLDA0ODw==";

struct Server {
  std::string name;
  std::string entry;  // the "listeners" entry without name, listen and port
};

const Server kServers[] = {
    {"ss-aead", "type: shadowsocks, udp: false, cipher: aes-128-gcm, password: probe-secret"},
    {"ss-2022", std::string("type: shadowsocks, udp: false, cipher: 2022-blake3-aes-128-gcm, ") +
                    "password: " + kSs2022Key},
    {"vmess",
     "type: vmess, users: [{username: u, uuid: b831381d-6324-4d53-ad4f-8cda48b30811, "
     "alterId: 0}]"},
    {"vless",
     "type: vless, allow-insecure: true, users: [{username: u, uuid: "
     "b831381d-6324-4d53-ad4f-8cda48b30811}]"},
    {"trojan", "type: trojan, allow-insecure: true, users: [{username: u, password: p}]"},
    {"anytls", "type: anytls, allow-insecure: true, users: {u: p}"},
    {"snell", "type: snell, psk: probe-psk"},
};

// What a client saw of the server.
struct Seen {
  size_t answered = 0;              // bytes the server sent
  std::optional<milliseconds> end;  // when the connection ended, from the connect
  Error how;                        // how it ended (kEOF: a FIN)
  std::string trouble;              // the client could not do its part
};

// Connects, sends `input`, half-closes when `client_closes`, then reads until the connection ends
// or the time for a server's hold has run out; with `until_answer`, only until the first bytes.
conn::Task<void> Watch(uint16_t port, std::vector<uint8_t> input, bool client_closes,
                       bool until_answer, Seen* seen, size_t* done) {
  const auto start = conn::Clock::now();
  auto c = co_await conn::DialTcp({asio::ip::address_v4::loopback(), port});
  if (!c) {
    seen->trouble = c.error().text();
    ++*done;
    co_return;
  }
  conn::IoResult w = co_await (*c)->Write(input);
  if (w.err) seen->trouble = "write: " + w.err.text();
  if (client_closes) (void)(*c)->CloseWrite();
  (*c)->SetReadDeadline(start + 2 * kHandshake + kSlack);
  std::array<uint8_t, 4096> buf{};
  for (;;) {
    conn::IoResult r = co_await (*c)->Read(buf);
    seen->answered += r.n;
    if (until_answer && seen->answered > 0) break;
    if (r.err) {
      if (!Is(r.err, conn::kTimeout)) {
        seen->end = std::chrono::duration_cast<milliseconds>(conn::Clock::now() - start);
      }
      seen->how = r.err;
      break;
    }
  }
  (*c)->Close();
  ++*done;
}

struct Probe {
  std::string what;
  uint16_t port;
  std::vector<uint8_t> input;
  bool client_closes;
  bool until_answer;
  Seen seen;
};

// Runs every probe at once: each takes up to two handshake time-outs, the table as long as one.
void RunAll(std::vector<Probe>& probes) {
  asio::io_context client;
  conn::RunTask(client, [&]() -> conn::Task<void> {
    auto ex = co_await asio::this_coro::executor;
    size_t done = 0;
    for (Probe& p : probes) {
      asio::co_spawn(ex, Watch(p.port, p.input, p.client_closes, p.until_answer, &p.seen, &done),
                     asio::detached);
    }
    asio::steady_timer tick(ex);
    while (done < probes.size()) {
      tick.expires_after(milliseconds(10));
      co_await tick.async_wait(asio::use_awaitable);
    }
  }());
}

// A refused client, held: nothing back, nothing before the time-out, a FIN before twice it.
// Closing first: nothing back, a FIN before the time-out.
void ExpectRefused(const Probe& p) {
  SCOPED_TRACE(p.what);
  EXPECT_EQ(p.seen.trouble, "");
  EXPECT_EQ(p.seen.answered, 0u) << "the server answered";
  ASSERT_TRUE(p.seen.end) << "still open after twice the handshake time-out: " << p.seen.how.text();
  EXPECT_TRUE(Is(p.seen.how, conn::kEOF)) << "ended by " << p.seen.how.text() << ", not a FIN";
  if (p.client_closes) {
    // A server that held it would have let go no earlier than the time-out.
    EXPECT_LT(*p.seen.end, kHandshake) << "the client's FIN was not answered at once";
  } else {
    EXPECT_GE(*p.seen.end, kHandshake * 9 / 10) << "let go before the handshake time-out";
  }
}

class RefusedClientsTest : public testing::EntryManagerTest {
 protected:
  // Starts the entry on a free loopback port; returns the port.
  uint16_t Start(const Server& s) {
    const int port = FreePort();
    auto v = common::structure::FromYAML("{name: " + s.name + ", listen: 127.0.0.1, port: " +
                                         std::to_string(port) + ", " + s.entry + "}");
    EXPECT_TRUE(v) << v.error().text();
    auto parsed = ParseListener(*v);
    EXPECT_TRUE(parsed) << s.name << ": " << parsed.error().text();
    wanted_[s.name] = *parsed;
    manager_.PatchInboundListeners(wanted_, tunnel_, true);
    EXPECT_EQ(manager_.RunningInboundListeners().count(s.name), 1u) << s.name;
    return static_cast<uint16_t>(port);
  }

  component::listen::testing::ShortHandshake short_handshake_{kHandshake};
  InboundListeners wanted_;
};

TEST_F(RefusedClientsTest, RandomInputOfAnyLengthIsHeldThenEndedWithAFin) {
  std::mt19937 rng(20261229);
  std::vector<Probe> probes;
  for (const Server& s : kServers) {
    const uint16_t port = Start(s);
    for (size_t length : {1, 16, 33, 34, 35, 50, 56, 200, 4096}) {
      std::vector<uint8_t> input(length);
      for (uint8_t& b : input)
        b = static_cast<uint8_t>(rng());
      for (bool client_closes : {false, true}) {
        probes.push_back({s.name + ", " + std::to_string(length) + " bytes" +
                              (client_closes ? ", client closes" : ""),
                          port,
                          input,
                          client_closes,
                          false,
                          {}});
      }
    }
  }
  RunAll(probes);
  for (const Probe& p : probes)
    ExpectRefused(p);
  EXPECT_TRUE(tunnel_->Tcp().empty()) << "a random client reached the tunnel";
}

// The bytes a Shadowsocks client sends for one request to `destination` carrying "ping".
std::vector<uint8_t> RecordRequest(const std::string& method, const std::string& password,
                                   uint16_t destination) {
  namespace ss = transport::shadowsocks;
  auto m = ss::method::Method::New(method, password);
  EXPECT_TRUE(m) << m.error().text();
  asio::io_context ioc;
  auto wire = std::make_shared<ss::crypto::MemoryConn>(ioc, std::vector<uint8_t>{});
  auto opened = conn::RunTask(
      ioc, (*m)->DialConn(wire, conn::Addr::Tcp(asio::ip::address_v4::loopback(), destination)));
  EXPECT_TRUE(opened) << opened.error().text();
  const std::vector<uint8_t> ping = {'p', 'i', 'n', 'g'};
  EXPECT_FALSE(conn::RunTask(ioc, (*opened)->Write(ping)).err);
  return wire->Written();
}

// The same for a Trojan client of `password` inside a Shadowsocks layer of `layer_password`.
std::vector<uint8_t> RecordTrojanRequest(const std::string& layer_password,
                                         const std::string& password, uint16_t destination) {
  namespace ss = transport::shadowsocks;
  auto cipher = ss::core::PickCipher("AES-128-GCM", {}, layer_password);
  EXPECT_TRUE(cipher) << cipher.error().text();
  asio::io_context ioc;
  auto wire = std::make_shared<ss::crypto::MemoryConn>(ioc, std::vector<uint8_t>{});
  auto layer = (*cipher)->StreamConn(wire);
  const auto dest =
      transport::socks5::AddrFromStdAddrPort(asio::ip::address_v4::loopback(), destination);
  std::vector<uint8_t> request = transport::trojan::EncodeHeader(
      transport::trojan::Key(password), transport::trojan::kCommandTCP, dest.view());
  request.insert(request.end(), {'p', 'i', 'n', 'g'});
  EXPECT_FALSE(conn::RunTask(ioc, layer->Write(request)).err);
  return wire->Written();
}

// A recorded request sent a second time is a refused client, not a second connection to its
// destination; a fresh request of the same client still goes through.
TEST_F(RefusedClientsTest, AReplayedShadowsocksRequestIsRefusedAndAFreshOneServed) {
  nerovik::testing::EchoServer echo;
  const uint16_t to = echo.Port();
  struct Case {
    Server server;
    std::function<std::vector<uint8_t>()> record;
  };
  auto shadowsocks = [to](const std::string& name, const std::string& method,
                          const std::string& password) {
    return Case{
        {name, "type: shadowsocks, udp: false, cipher: " + method + ", password: " + password},
        [=] { return RecordRequest(method, password, to); }};
  };
  const Case cases[] = {
      shadowsocks("ss-aead", "aes-128-gcm", "probe-secret"),
      shadowsocks("ss-chacha", "chacha20-ietf-poly1305", "probe-secret"),
      shadowsocks("ss-2022", "2022-blake3-aes-128-gcm", kSs2022Key),
      {{"trojan-ss",
        "type: trojan, ss-option: {enabled: true, method: aes-128-gcm, password: "
        "layer-secret}, users: [{username: u, password: p}]"},
       [to] { return RecordTrojanRequest("layer-secret", "p", to); }},
  };
  std::vector<Probe> first;
  std::vector<Probe> replayed;
  std::vector<Probe> fresh;
  for (const Case& c : cases) {
    const uint16_t port = Start(c.server);
    const auto recorded = c.record();
    first.push_back({c.server.name + " first", port, recorded, false, true, {}});
    replayed.push_back({c.server.name + " replayed", port, recorded, false, false, {}});
    fresh.push_back({c.server.name + " fresh", port, c.record(), false, true, {}});
  }
  RunAll(first);
  for (const Probe& p : first)
    EXPECT_GT(p.seen.answered, 0u) << p.what << ": the echo did not answer";
  EXPECT_EQ(tunnel_->Tcp().size(), std::size(cases));

  RunAll(replayed);
  for (const Probe& p : replayed)
    ExpectRefused(p);
  EXPECT_EQ(tunnel_->Tcp().size(), std::size(cases)) << "a replay reached the tunnel";

  RunAll(fresh);
  for (const Probe& p : fresh)
    EXPECT_GT(p.seen.answered, 0u) << p.what << ": the echo did not answer";
  EXPECT_EQ(tunnel_->Tcp().size(), 2 * std::size(cases));
}

}  // namespace
}  // namespace tarsel::listener

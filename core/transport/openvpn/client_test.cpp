// The client's start sequence against a scripted server on loopback: how often and how far
// apart (on the client's clock) the hard reset goes out before the server answers on each
// transport, and what each kind of answer (or none) gives; the client's timers on a fake clock.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "common/net/conn/run_for_test.h"
#include "common/net/conn/tcp_conn.h"
#include "common/net/conn/udp_conn.h"
#include "support/self_signed_certificate.h"
#include "support/temp_dir.h"
#include "transport/openvpn/client.h"
#include "transport/openvpn/key_material_for_test.h"
#include "transport/openvpn/openvpn_server_for_test.h"

namespace tarsel::transport::openvpn {
namespace {

namespace asio = boost::asio;
using context::cancel::Context;
using namespace std::chrono_literals;

// Real time that a second of the fake clock takes while the client waits to resend.
constexpr auto kFakeSecond = 50ms;

// A wait of `d` on the fake clock at `fake`.
conn::Task<void> FakeSleep(conn::Clock::time_point* fake, std::chrono::nanoseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, kFakeSecond * (d / 1s));
  co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
  *fake += d;
}

// What the scripted server saw.
struct Seen {
  std::vector<conn::Clock::time_point> resets;  // client hard resets, by the client's clock
  bool tls_started = false;                     // a P_CONTROL_V1 came after the server's reset
};

// The server's reset for the client's first hard reset, acknowledging it.
std::vector<uint8_t> ServerReset(Opcode opcode, const ControlPacket& client_reset) {
  ControlPacket p;
  p.opcode = opcode;
  p.local_session = SessionID{1, 2, 3, 4, 5, 6, 7, 8};
  p.ack_ids = {client_reset.message_id};
  p.ack_remote_session = client_reset.local_session;
  p.message_id = 0;
  return *p.Encode(nullptr, 0, 0);
}

// Answers the `answer_after`-th hard reset (0: never) with `answer`; ends `end` once the client
// has moved on to TLS.
struct ScriptedServer {
  int answer_after;
  Opcode answer;
  const conn::Clock::time_point* clock;
  Seen seen;
  std::function<void()> end;

  // Returns the reply to send, if any.
  std::optional<std::vector<uint8_t>> Take(std::span<const uint8_t> packet) {
    auto decoded = DecodeControlPacket(nullptr, packet);
    if (!decoded) return std::nullopt;
    const ControlPacket& p = decoded->packet;
    if (p.opcode == Opcode::kControlHardResetClientV2) {
      seen.resets.push_back(*clock);
      if (static_cast<int>(seen.resets.size()) == answer_after) return ServerReset(answer, p);
    } else if (p.opcode == Opcode::kControlV1 && !seen.resets.empty()) {
      seen.tls_started = true;
      end();
    }
    return std::nullopt;
  }

  conn::Task<void> ServeUdp(std::shared_ptr<asio::ip::udp::socket> s) {
    std::vector<uint8_t> buf(65536);
    for (;;) {
      asio::ip::udp::endpoint from;
      auto [ec, n] = co_await s->async_receive_from(asio::buffer(buf), from,
                                                    asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      if (auto reply = Take(std::span(buf).first(n))) {
        boost::system::error_code send_ec;
        s->send_to(asio::buffer(*reply), from, 0, send_ec);
      }
    }
  }

  conn::Task<void> ServeTcp(std::shared_ptr<asio::ip::tcp::acceptor> acceptor) {
    auto [ec, s] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    for (;;) {
      uint8_t len[2];
      auto [e1, n1] =
          co_await asio::async_read(s, asio::buffer(len), asio::as_tuple(asio::use_awaitable));
      if (e1) co_return;
      std::vector<uint8_t> packet((size_t{len[0]} << 8) | len[1]);
      auto [e2, n2] =
          co_await asio::async_read(s, asio::buffer(packet), asio::as_tuple(asio::use_awaitable));
      if (e2) co_return;
      if (auto reply = Take(packet)) {
        std::vector<uint8_t> framed = {uint8_t(reply->size() >> 8), uint8_t(reply->size())};
        framed.insert(framed.end(), reply->begin(), reply->end());
        co_await asio::async_write(s, asio::buffer(framed), asio::as_tuple(asio::use_awaitable));
      }
    }
  }
};

TEST(OpenVPNClientStartTest, HardResetResendsAndAnswers) {
  // A CA that parses, so that the client gets as far as its TLS hello.
  nerovik::testing::TempDir dir("nv-openvpn-start");
  nerovik::testing::WriteSelfSignedCertificate(dir, "ca");
  struct Row {
    const char* name;
    bool udp;
    int answer_after;  // 0: the server never answers
    Opcode answer;
    const char* want_error;  // "": the client moves on to TLS
    int want_resets;         // 0: at least two (a silent server on "udp")
  };
  const Row rows[] = {
      {"udp, answered after the third resend", true, 4, Opcode::kControlHardResetServerV2, "", 4},
      {"udp, answered at once", true, 1, Opcode::kControlHardResetServerV2, "", 1},
      {"udp, key method 1 answer", true, 1, Opcode::kControlHardResetServerV1,
       "openvpn server replied with unsupported key method 1 reset", 1},
      {"udp, silent until the caller's deadline", true, 0, Opcode::kControlHardResetServerV2,
       "read hard reset response after ", 0},
      {"tcp, silent: no resend", false, 0, Opcode::kControlHardResetServerV2,
       "read hard reset response after 0 retransmits", 1},
      {"tcp, answered", false, 1, Opcode::kControlHardResetServerV2, "", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    asio::io_context ioc;
    ClientConfig cfg;
    cfg.RemoteHost = "127.0.0.1";
    cfg.RemotePort = 1194;
    cfg.Proto = row.udp ? "udp" : "tcp";
    cfg.CA = Slurp(dir.File("ca.crt"));
    cfg.Username = "user";
    ASSERT_FALSE(cfg.Prepare());
    conn::Clock::time_point fake = conn::Clock::now();
    ScriptedServer server{row.answer_after, row.answer, &fake, {}, {}};
    Error err = conn::RunTask(ioc, [&]() -> conn::Task<Error> {
      std::shared_ptr<PacketIO> io;
      const auto loopback = asio::ip::make_address("127.0.0.1");
      auto udp_server =
          std::make_shared<asio::ip::udp::socket>(ioc, asio::ip::udp::endpoint(loopback, 0));
      auto acceptor =
          std::make_shared<asio::ip::tcp::acceptor>(ioc, asio::ip::tcp::endpoint(loopback, 0));
      if (row.udp) {
        asio::co_spawn(ioc, server.ServeUdp(udp_server), asio::detached);
        asio::ip::udp::socket s(ioc, asio::ip::udp::endpoint(loopback, 0));
        io = NewDatagramPacketIO(std::make_shared<conn::UdpConn>(std::move(s)),
                                 conn::Addr::Udp(loopback, udp_server->local_endpoint().port()));
      } else {
        asio::co_spawn(ioc, server.ServeTcp(acceptor), asio::detached);
        asio::ip::tcp::socket s(ioc);
        co_await s.async_connect(acceptor->local_endpoint(), asio::use_awaitable);
        io = NewTCPPacketIO(std::make_shared<conn::TcpConn>(std::move(s)));
      }
      auto client = Client::New(&cfg, io);
      if (!client) co_return client.error();
      // The default resend period, on the fake clock.
      (*client)->now = [&fake] { return fake; };
      (*client)->sleep = [&fake](std::chrono::nanoseconds d) { return FakeSleep(&fake, d); };
      auto [ctx, cancel] = Context::WithDeadline(Context::Background(), ioc.get_executor(),
                                                 conn::Clock::now() + 12 * kFakeSecond);
      server.end = cancel;
      auto reply = co_await (*client)->Handshake(ctx);
      (*client)->Close();
      cancel();
      udp_server->close();
      acceptor->close();
      if (reply) co_return Error::New("handshake succeeded against a scripted server");
      co_return reply.error();
    }());
    const int resets = static_cast<int>(server.seen.resets.size());
    if (*row.want_error) {
      EXPECT_NE(err.text().find(row.want_error), std::string::npos) << err.text();
      EXPECT_FALSE(server.seen.tls_started);
    } else {
      EXPECT_TRUE(server.seen.tls_started) << err.text();
      EXPECT_TRUE(Is(err, context::cancel::kCanceled)) << err.text();
    }
    if (row.want_resets)
      EXPECT_EQ(resets, row.want_resets);
    else
      EXPECT_GE(resets, 2);
    // Resends are one second apart.
    for (int i = 1; i < resets; ++i)
      EXPECT_EQ(server.seen.resets[i] - server.seen.resets[i - 1], 1s) << i;
  }
}

}  // namespace

struct ClientDataPathForTest {
  static void Install(Client& c, std::shared_ptr<DataChannel> channel) {
    c.installDataChannel(std::move(channel));
  }
  static Result<std::vector<uint8_t>> Decrypt(Client& c, std::vector<uint8_t> packet) {
    return c.decryptDataPacket(packet);
  }
  static PushReadWindow PushWindow(const Client& c) { return c.pushReadWindow(); }
  static void FailControl(Client& c, const Error& err) { c.failControl(err); }
  // Applies the auth-pending time-out of `reply` to a control session started at
  // `established` (unset: not yet); gives the deadline of the reads that wait for it.
  static std::optional<conn::Clock::time_point> AuthPending(Client& c, PushReply& reply,
                                                            conn::Clock::time_point established) {
    c.control_established_at_ = established;
    c.applyAuthPendingTimeout(&reply);
    return c.authPendingDeadline();
  }
};

namespace {

// One key id's channels of both ends: the server's has send and receive swapped.
struct Keys {
  std::shared_ptr<DataChannel> client, server;
};
Keys MakeKeys(uint8_t key_id) {
  const KeyMaterial m = Material(32, static_cast<uint8_t>(1 + 4 * key_id));
  const KeyMaterial mirror = Mirror(m);
  auto c = DataChannel::New(&m, "AES-256-GCM", "SHA256", kNoPeerID, key_id);
  auto s = DataChannel::New(&mirror, "AES-256-GCM", "SHA256", kNoPeerID, key_id);
  return {std::move(*c), std::move(*s)};
}

// After a renegotiation (key 0, then key 1 installed at the same moment of a fake clock): which
// key sends and which keys decrypt as the clock moves on.
// A client on a loopback UDP socket that nothing answers, with its clock on `fake`.
struct FakeClockClient {
  asio::io_context ioc;
  asio::ip::udp::socket server{ioc,
                               asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  ClientConfig cfg;
  std::shared_ptr<Client> client;
  conn::Clock::time_point fake = conn::Clock::now();

  // `adjust` changes the configuration before it is prepared.
  explicit FakeClockClient(const std::function<void(ClientConfig&)>& adjust = {}) {
    const auto loopback = asio::ip::make_address("127.0.0.1");
    cfg.RemoteHost = "127.0.0.1";
    cfg.RemotePort = server.local_endpoint().port();
    cfg.CA = "-----BEGIN CERTIFICATE-----\nMA==\n-----END CERTIFICATE-----\n";
    cfg.Username = "user";
    if (adjust) adjust(cfg);
    EXPECT_FALSE(cfg.Prepare());
    asio::ip::udp::socket s(ioc, asio::ip::udp::endpoint(loopback, 0));
    auto io = NewDatagramPacketIO(std::make_shared<conn::UdpConn>(std::move(s)),
                                  conn::Addr::Udp(loopback, cfg.RemotePort));
    auto made = Client::New(&cfg, io);
    EXPECT_TRUE(made);
    if (!made) return;
    client = *made;
    client->now = [this] { return fake; };
  }
  ~FakeClockClient() {
    if (client) client->Close();
  }
};

// The wait for the rest of a rekey push reply: 300 ms read slices, and a continued reply
// given up once the 30 s rekey wait, fixed when the wait starts, is over.
TEST(OpenVPNClientTimersTest, RekeyWaitAndPushSlicesOnAFakeClock) {
  struct Row {
    const char* name;
    std::optional<std::chrono::nanoseconds> rekey;  // unset: the default
    bool continued;                                 // the server marked the reply continued
    std::chrono::milliseconds elapsed;              // since the wait started
    bool got_bytes;                                 // the last slice returned text
    std::chrono::milliseconds want_deadline;        // of the next read, since the wait started
    bool want_done;
  };
  const Row rows[] = {
      {"first slice", std::nullopt, false, 0ms, false, 300ms, true},
      {"a slice with text reads on", std::nullopt, false, 0ms, true, 300ms, false},
      {"continued: slices go on", std::nullopt, true, 10s, false, 10300ms, false},
      {"continued: the last slice stops at the rekey wait", std::nullopt, true, 29900ms, false, 30s,
       false},
      {"continued: given up at 30 s", std::nullopt, true, 30s, false, 30s, true},
      {"rekey time-out 0 means 30 s", 0ns, true, 30s, false, 30s, true},
      {"shortened rekey time-out", 2s, true, 2s, false, 2s, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeClockClient f;
    ASSERT_TRUE(f.client);
    if (row.rekey) f.client->timers.rekey = *row.rekey;
    const auto start = f.fake;
    const PushReadWindow window = ClientDataPathForTest::PushWindow(*f.client);
    f.fake += row.elapsed;
    EXPECT_EQ(window.NextReadDeadline(f.client->now(), row.continued) - start,
              std::chrono::nanoseconds(row.want_deadline));
    EXPECT_EQ(window.Done(f.client->now(), row.got_bytes, row.continued), row.want_done);
  }
}

// A deferred authentication's time-out counts from the start of the control session on the
// client's clock.
TEST(OpenVPNClientTimersTest, AuthPendingDeadlineOnAFakeClock) {
  struct Row {
    const char* name;
    std::optional<std::chrono::seconds> established;      // after the start; unset: not yet
    std::optional<std::chrono::seconds> anchored_before;  // the reply's deadline already set
    std::chrono::seconds want;                            // the deadline, after the start
  };
  // The reply arrives 10 s after the start and gives the server 60 s.
  const Row rows[] = {
      {"from the session's start", 0s, std::nullopt, 60s},
      {"session started later", 4s, std::nullopt, 64s},
      {"no session yet: from now", std::nullopt, std::nullopt, 70s},
      {"an earlier part of the reply fixed it", 0s, 5s, 5s},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeClockClient f;
    ASSERT_TRUE(f.client);
    const auto start = f.fake;
    f.fake += 10s;
    PushReply reply;
    reply.AuthPendingTimeout = 60s;
    reply.hasAuthPending = true;
    if (row.anchored_before) reply.authPendingUntil = start + *row.anchored_before;
    const auto deadline = ClientDataPathForTest::AuthPending(
        *f.client, reply, row.established ? start + *row.established : conn::Clock::time_point{});
    ASSERT_TRUE(deadline);
    EXPECT_EQ(*deadline - start, std::chrono::nanoseconds(row.want));
    EXPECT_EQ(reply.authPendingUntil - start, std::chrono::nanoseconds(row.want));
  }
}

// Of several control failures, the first is the one the client reports, also to a reader of
// the data path that the failure closed.
TEST(OpenVPNClientTimersTest, FirstFailureCauseWins) {
  struct Row {
    const char* name;
    std::vector<const char*> failures;
    bool close_after;
  };
  const Row rows[] = {
      {"one failure", {"retransmit openvpn control packet: boom"}, false},
      {"a later failure is dropped", {"rekey time-out", "wait for soft reset: closed"}, false},
      {"Close keeps the cause", {"rekey time-out"}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeClockClient f;
    ASSERT_TRUE(f.client);
    for (const char* text : row.failures)
      ClientDataPathForTest::FailControl(*f.client, Error::New(text));
    if (row.close_after) f.client->Close();
    const std::string first = row.failures.front();
    EXPECT_EQ(f.client->LastRekeyError().text(), first);
    auto read = conn::RunTask(f.ioc, f.client->ReadIPPacket(Context::Background()));
    ASSERT_FALSE(read);
    EXPECT_TRUE(Is(read.error(), conn::kClosed)) << read.error().text();
    EXPECT_NE(read.error().text().find(first), std::string::npos) << read.error().text();
    for (size_t i = 1; i < row.failures.size(); ++i)
      EXPECT_EQ(read.error().text().find(row.failures[i]), std::string::npos);
  }
}

TEST(OpenVPNClientKeyRulesTest, SendingKeyAndRetiringKeyOnAFakeClock) {
  struct Row {
    const char* name;
    std::optional<std::chrono::seconds> tran_window;  // unset: the default hour
    std::chrono::seconds at;                          // after the renegotiation
    bool packet_from_new_key_first;                   // the server used key 1 already
    uint8_t want_sending;
    bool want_old_key_decrypts;
  };
  const Row rows[] = {
      {"just after", std::nullopt, 1s, false, 0, true},
      {"send key moves after 60 s", std::nullopt, 61s, false, 1, true},
      {"send key moves on the server's first packet", std::nullopt, 1s, true, 1, true},
      {"old key within the hour", std::nullopt, 59min, false, 1, true},
      {"old key refused past the hour", std::nullopt, 61min, false, 1, false},
      {"tran-window 10 s, at 9 s", 10s, 9s, false, 0, true},
      // Once the old key is refused, sending moves on too.
      {"tran-window 10 s, at 11 s", 10s, 11s, false, 1, false},
      {"tran-window 0", 0s, 1s, false, 1, false},
      {"largest tran-window", std::chrono::seconds(9223372036), 1000h, false, 1, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeClockClient f([&row](ClientConfig& cfg) {
      if (row.tran_window) {
        cfg.TransitionWindow = *row.tran_window;
        cfg.TransitionWindowSet = true;
      }
    });
    ASSERT_TRUE(f.client);
    Client& c = *f.client;
    auto& fake = f.fake;
    auto& ioc = f.ioc;
    auto& server = f.server;
    Keys old_key = MakeKeys(0), new_key = MakeKeys(1);
    ClientDataPathForTest::Install(c, old_key.client);
    ClientDataPathForTest::Install(c, new_key.client);
    const std::vector<uint8_t> payload(40, 0x45);
    if (row.packet_from_new_key_first) {
      fake += 500ms;
      EXPECT_TRUE(ClientDataPathForTest::Decrypt(c, *new_key.server->Encrypt(payload)));
    }
    fake += row.at;
    Error written = conn::RunTask(ioc, [&]() -> conn::Task<Error> {
      Error err = co_await c.WriteIPPacket(Context::Background(), payload);
      c.Close();  // ends the client's own tasks, and with them the loop
      co_return err;
    }());
    ASSERT_FALSE(written) << written.text();
    std::vector<uint8_t> sent(2048);
    const size_t n = server.receive(asio::buffer(sent));
    ASSERT_GT(n, 0u);
    EXPECT_EQ(sent[0] & 7, row.want_sending);
    auto old_packet = ClientDataPathForTest::Decrypt(c, *old_key.server->Encrypt(payload));
    EXPECT_EQ(bool(old_packet), row.want_old_key_decrypts)
        << (old_packet ? "" : old_packet.error().text());
    EXPECT_TRUE(ClientDataPathForTest::Decrypt(c, *new_key.server->Encrypt(payload)));
  }
}

}  // namespace
}  // namespace tarsel::transport::openvpn

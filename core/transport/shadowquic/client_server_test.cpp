// Own ShadowQUIC client and server over loopback UDP with JLS: TCP and UDP (both modes) carry
// bytes with the JLS user named, a wrong password reaches nothing, extension streams are
// answered; the connection state's ids and early packets; the Brutal decisions of both sides.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <map>

#include "common/net/conn/run_for_test.h"
#include "transport/quic/brutal_sender.h"
#include "transport/shadowquic/association.h"
#include "transport/shadowquic/brutal.h"
#include "transport/shadowquic/shadowquic_pair_for_test.h"
#include "transport/socks5/read_addr.h"

namespace tarsel::transport::shadowquic {
namespace {

namespace asio = boost::asio;

// What the server's handlers were given. Each test owns one outside its coroutine and reads it
// after RunTask returns.
struct SqSeen {
  std::vector<std::string> users;
  int tcp = 0;
  int udp = 0;
};

nc::Task<void> SqEcho(nc::ConnPtr c) {
  std::vector<uint8_t> buf(4096);
  for (;;) {
    nc::IoResult r = co_await c->Read(buf);
    // Bytes are echoed before the error is looked at, so data that arrives together with the end
    // of the stream is not lost.
    if (r.n > 0) {
      nc::IoResult w = co_await c->Write(std::span(buf).first(r.n));
      if (w.err) break;
    }
    if (r.err) break;
  }
  (void)c->Close();
}

// Echoes streams; answers each UDP packet from its destination with "re:" and the payload.
ServerOption SqEchoOption(SqSeen* seen) {
  ServerOption o;
  // Both handlers keep the raw pointer, so the SqSeen must outlive the server.
  o.HandleTcpFn = [seen](nc::ConnPtr c, Addr, std::string user) -> nc::Task<Error> {
    seen->users.push_back(user);
    ++seen->tcp;
    auto ex = co_await asio::this_coro::executor;
    // The echo runs on its own with a shared pointer to the connection, so the handler returns at
    // once instead of lasting as long as the stream.
    asio::co_spawn(ex, SqEcho(c), asio::detached);
    co_return Error{};
  };
  o.HandleUdpFn = [seen](Addr target, constant::UDPPacketPtr p,
                         std::string user) -> nc::Task<Error> {
    seen->users.push_back(user);
    ++seen->udp;
    std::string reply = "re:";
    reply.append(p->Data().begin(), p->Data().end());
    // A view into reply, which stays alive in the coroutine frame until WriteBack has finished.
    const auto bytes = std::span(reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
    (void)co_await p->WriteBack(bytes, AddrToNetAddr(target));
    co_return Error{};
  };
  return o;
}

std::string SqText(std::span<const uint8_t> b) {
  return std::string(b.begin(), b.end());
}

// The parameter becomes UDPOverStream: false sends packets as datagrams, true on unidirectional
// streams.
class ShadowQuicPair : public ::testing::TestWithParam<bool> {};

TEST_P(ShadowQuicPair, CarriesTcpAndUdpWithTheUser) {
  asio::io_context ioc;
  SqSeen seen;
  // Results are carried out of the coroutine and compared after the client and server have been
  // closed.
  struct Outcome {
    std::string echoed;
    std::map<std::string, std::string> replies;  // source address -> payload
    std::string error;
  };
  // The lambda is called inside the argument list, so the closure, and with it the reference
  // captures, lives until RunTask returns.
  Outcome out = nc::RunTask(ioc, [&]() -> nc::Task<Outcome> {
    Outcome o;
    auto ex = co_await asio::this_coro::executor;
    auto server = StartShadowQuicTestServer(ex, SqEchoOption(&seen));
    ClientOption option;
    option.Dial = ShadowQuicTestDial(ex, server.addr, "alice-secret");
    option.UDPOverStream = GetParam();
    auto client = Client::New(option, ex);

    constant::Metadata m;
    m.Host = "echo.test";
    m.DstPort = 7;
    auto stream = co_await client->DialContext(m);
    if (!stream) {
      // A failed dial is only recorded; the UDP half still runs and the check on error reports it
      // later.
      o.error = stream.error().text();
    } else {
      const std::string hello = "hello over shadowquic";
      (void)co_await (*stream)->Write(
          std::span(reinterpret_cast<const uint8_t*>(hello.data()), hello.size()));
      std::vector<uint8_t> buf(hello.size());
      if (!co_await socks5::ReadFull(**stream, buf)) o.echoed = SqText(buf);
      (void)(*stream)->Close();
    }

    auto pc = co_await client->ListenPacket();
    if (pc) {
      // One IP address and one domain name, so both kinds of address make the trip, and the name
      // must come back as a name rather than resolved.
      const nc::Addr targets[] = {nc::Addr::Udp(asio::ip::make_address("10.0.0.1"), 53),
                                  nc::Addr::Domain("udp", "dns.test", 53)};
      // The first round makes the association announce an id for each target; the second sends to
      // targets whose ids are already known.
      for (int round = 0; round < 2; ++round) {
        for (const nc::Addr& t : targets) {
          const std::string payload = "ping " + t.String();
          (void)co_await (*pc)->WriteTo(
              std::span(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()), t);
        }
      }
      (void)(*pc)->SetReadDeadline(nc::Clock::now() + std::chrono::seconds(5));
      // Two rounds to two targets give four replies. If one is missing, the read deadline ends the
      // loop instead of hanging the test.
      for (int i = 0; i < 4; ++i) {
        std::vector<uint8_t> buf(2048);
        nc::ReadFromResult r = co_await (*pc)->ReadFrom(buf);
        if (r.err) break;
        // Keyed by source, so arrival order does not matter. The second round's reply equals the
        // first and overwrites it, which leaves two entries from four packets.
        o.replies[r.addr.String()] = SqText(std::span(buf).first(r.n));
      }
      (void)(*pc)->Close();
    }
    (void)client->Close();
    co_await server.server->Close();
    co_return o;
  }());
  EXPECT_EQ(out.error, "");
  EXPECT_EQ(out.echoed, "hello over shadowquic");
  // The key is the address a reply came from and the text holds the address the ping was sent to.
  // They agree only if ids were matched to the right addresses in both directions.
  const std::map<std::string, std::string> want = {{"10.0.0.1:53", "re:ping 10.0.0.1:53"},
                                                   {"dns.test:53", "re:ping dns.test:53"}};
  EXPECT_EQ(out.replies, want);
  EXPECT_EQ(seen.tcp, 1);
  EXPECT_EQ(seen.udp, 4);
  // Five entries: one from the stream and one from each of the four packets.
  for (const std::string& user : seen.users) {
    EXPECT_EQ(user, "alice");
  }
}

INSTANTIATE_TEST_SUITE_P(UdpModes, ShadowQuicPair, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Streams" : "Datagrams"; });

// Raw streams to the server: the extension answers and a stream with an unknown command.
TEST(ShadowQuicServer, AnswersExtensionsAndClosesUnknownCommands) {
  struct Case {
    const char* name;
    Bytes request;
    size_t size;  // of the whole answer
    Bytes starts;
  };
  // 0xFF followed by an eight-byte opcode with its low byte last: here 1, below 2. The subcommand
  // byte is appended for each case.
  const Bytes stats = {0xFF, 0, 0, 0, 0, 0, 0, 0, 1};
  const Bytes reserved = {0xFF, 0, 0, 0, 0, 0, 0, 0, 2};
  // Takes its bytes by value, so the shared prefix stays unchanged for the next case.
  auto with = [](Bytes b, uint8_t sub) {
    b.push_back(sub);
    return b;
  };
  // In the statistics answer the fifth byte, 0x1A, is 26, which is the number of bytes left after
  // the first five of 31. The refusals are two bytes long, and the unknown command gets none.
  const Case cases[] = {
      {"statistics", with(stats, 0), 31, {0x00, 0x00, 0x00, 0x00, 0x1A}},
      {"statistics, other subcommand", with(stats, 1), 2, {0x01, 0x00}},
      {"opcode 2", with(reserved, 0), 2, {0x01, 0x00}},
      {"unknown opcode", {0xFF, 0, 0, 0, 0, 0, 0, 0, 9}, 2, {0x01, 0x00}},
      {"unknown command", {0x02, 0x01, 0x0A, 0x00, 0x00, 0x01, 0x00, 0x50}, 0, {}},
  };
  asio::io_context ioc;
  SqSeen seen;
  auto answers = nc::RunTask(ioc, [&]() -> nc::Task<std::vector<Bytes>> {
    std::vector<Bytes> out;
    auto ex = co_await asio::this_coro::executor;
    auto server = StartShadowQuicTestServer(ex, SqEchoOption(&seen));
    // Dialled without a Client, so that the test can write request bytes a Client would not send.
    auto conn = co_await ShadowQuicTestDial(ex, server.addr, "alice-secret")();
    // The ASSERT macros contain a plain return, which a coroutine cannot have; hence EXPECT
    // followed by an if.
    EXPECT_TRUE(conn.ok());
    if (conn) {
      auto streams = quic::QuicStreams::New(*conn);
      for (const Case& c : cases) {
        Bytes got;
        auto s = co_await streams->Open(true);
        if (s) {
          (void)co_await (*s)->Write(c.request);
          (void)(*s)->SetReadDeadline(nc::Clock::now() + std::chrono::seconds(3));
          // Reads until an error or the end rather than up to the expected size, so surplus bytes
          // make the size check fail.
          for (;;) {
            uint8_t buf[256];
            nc::IoResult r = co_await (*s)->Read(buf);
            got.insert(got.end(), buf, buf + r.n);
            if (r.err) break;
          }
          (void)(*s)->Close();
        }
        // Pushed even when the stream did not open, which keeps each answer at the index of its
        // case.
        out.push_back(got);
      }
      co_await streams->Close(0, "");
    }
    co_await server.server->Close();
    co_return out;
  }());
  ASSERT_EQ(answers.size(), std::size(cases));
  for (size_t i = 0; i < answers.size(); ++i) {
    const Case& c = cases[i];
    // Must stop the test on a mismatch: the comparison below reads as many bytes as the case
    // expects, and a shorter answer would be read past its end.
    ASSERT_EQ(answers[i].size(), c.size) << c.name;
    EXPECT_TRUE(std::equal(c.starts.begin(), c.starts.end(), answers[i].begin())) << c.name;
  }
  EXPECT_EQ(seen.tcp, 0);
}

TEST(ShadowQuicClient, WrongPasswordReachesNothing) {
  asio::io_context ioc;
  SqSeen seen;
  std::string error = nc::RunTask(ioc, [&]() -> nc::Task<std::string> {
    auto ex = co_await asio::this_coro::executor;
    auto server = StartShadowQuicTestServer(ex, SqEchoOption(&seen));
    ClientOption option;
    option.Dial = ShadowQuicTestDial(ex, server.addr, "not-the-secret");
    auto client = Client::New(option, ex);
    constant::Metadata m;
    m.Host = "echo.test";
    m.DstPort = 7;
    auto stream = co_await client->DialContext(m);
    co_await server.server->Close();
    // An unexpected success becomes an empty string, which the check below rejects.
    co_return stream ? std::string() : stream.error().text();
  }());
  EXPECT_NE(error, "");
  EXPECT_EQ(seen.tcp, 0);
}

TEST(ShadowQuicClient, MissingDialFunction) {
  asio::io_context ioc;
  // No server is needed: the empty Dial is noticed before anything is sent. ListenPacket stands
  // for both kinds of request here, as both get their connection through GetConn.
  auto client = Client::New(ClientOption{}, ioc.get_executor());
  auto pc = nc::RunTask(ioc, client->ListenPacket());
  EXPECT_EQ(pc.error().text(), "shadowquic: dial function is nil");
}

// A client connection's state, with the server answering nothing but the handshake.
template <class Body>
void WithSqConnState(Body body) {
  asio::io_context ioc;
  nc::RunTask(ioc, [&]() -> nc::Task<void> {
    auto ex = co_await asio::this_coro::executor;
    auto server = StartShadowQuicTestServer(ex, ServerOption{});
    auto conn = co_await ShadowQuicTestDial(ex, server.addr, "alice-secret")();
    EXPECT_TRUE(conn.ok());
    if (conn) {
      auto state = ConnState::New(quic::QuicStreams::New(*conn));
      // A body that gives up early with co_return still comes back here, so the connection and the
      // server are closed in either case.
      co_await body(state);
      co_await state->CloseWithError(0, "");
    }
    co_await server.server->Close();
  }());
}

TEST(ShadowQuicConnState, SendIdsRunOutAndComeBack) {
  WithSqConnState([](std::shared_ptr<ConnState> state) -> nc::Task<void> {
    EXPECT_EQ(*state->AllocSendID(), 0);
    EXPECT_EQ(*state->AllocSendID(), 1);
    // Ids are 16 bits wide, so there are 65536. Two are taken above and this loop takes 2 to
    // 65535, which leaves none for the next call.
    for (int i = 2; i < 65536; ++i)
      (void)state->AllocSendID();
    EXPECT_EQ(state->AllocSendID().error().text(), "shadowquic: too many udp contexts");
    state->ReleaseSendIDs({7});
    // 7 is the only free id, so the allocator has to come round to it after having handed out the
    // highest.
    EXPECT_EQ(*state->AllocSendID(), 7);
    co_return;
  });
}

TEST(ShadowQuicConnState, EarlyPacketsWaitForTheirControlRecord) {
  WithSqConnState([](std::shared_ptr<ConnState> state) -> nc::Task<void> {
    auto ex = co_await asio::this_coro::executor;
    // No control record has named id 9 yet, so the packets are held. Of the 33, numbered 0 to 32
    // by their payload, 32 are kept.
    for (int i = 0; i < 33; ++i) {
      const uint8_t payload[] = {uint8_t(i)};
      state->FeedDatagram(9, payload);
    }
    EXPECT_EQ(state->EarlyPending(), 32u);
    auto control = co_await state->Streams().Open(true);
    EXPECT_TRUE(control.ok());
    if (!control) co_return;
    auto assoc = Association::New(state, *control, false, ex);
    const Addr from = *socks5::ParseAddr("10.0.0.9:53");
    // Ties id 9 to the association and its address, which hands over the held packets. All 32 fit
    // in the association's queue of 128.
    state->StoreRecv(9, assoc, from);
    EXPECT_EQ(state->EarlyPending(), 0u);
    std::vector<int> got;
    (void)assoc->SetReadDeadline(nc::Clock::now());
    // The deadline has already passed, so Next returns what is queued and then an error, instead
    // of waiting for a packet that will not come.
    for (;;) {
      auto p = co_await assoc->Next();
      if (!p) break;
      got.push_back(p->data.at(0));
      EXPECT_EQ(p->addr.String(), "10.0.0.9:53");
    }
    std::vector<int> want(32);
    for (int i = 0; i < 32; ++i)
      want[i] = i;
    EXPECT_EQ(got, want);  // the 33rd was lost

    // Across ids, a connection holds at most 1024 early packets.
    for (uint16_t id = 100; id < 140; ++id) {
      // Forty ids with 32 packets each offer 1280. The limit of 1024 is reached after 32 ids, and
      // the packets of the other eight must not raise the count.
      for (int i = 0; i < 32; ++i) {
        const uint8_t payload[] = {1};
        state->FeedDatagram(id, payload);
      }
    }
    EXPECT_EQ(state->EarlyPending(), ConnState::kEarlyPerConnection);
    assoc->CloseHere();
  });
}

TEST(ShadowQuicBrutal, ServerDecides) {
  struct Case {
    const char* name;
    // Initialised in field order: send rate, receive rate, IgnoreClientBandwidth, window, BBR
    // profile.
    ServerBrutalSettings server;
    uint64_t client_receive;
    std::string error;
    uint64_t rate;
    bool fell_back;
  };
  // A request for 50000000 is cut to 30000000 by the first server and granted whole by the second,
  // whose limit is 80000000. The last two cases both ignore client bandwidth: without a receive
  // rate the server falls back, with one it refuses a client that asks for 0.
  const Case cases[] = {
      {"client rate capped by up",
       {30000000, 20000000, false, 0, ""},
       50000000,
       "",
       30000000,
       false},
      {"client rate under up", {80000000, 20000000, false, 0, ""}, 50000000, "", 50000000, false},
      {"no up: bbr, never the client's rate", {0, 20000000, false, 0, ""}, 50000000, "", 0, true},
      {"client asks nothing", {30000000, 0, false, 0, ""}, 0, "", 0, true},
      {"ignoring clients without down", {30000000, 0, true, 0, ""}, 50000000, "", 0, true},
      {"ignoring clients, client asks nothing",
       {30000000, 10000000, true, 0, ""},
       0,
       "shadowquic: brutal negotiation failed",
       0,
       false},
  };
  for (const Case& c : cases) {
    auto got = DecideServerBrutal(c.server, c.client_receive);
    if (!c.error.empty()) {
      EXPECT_EQ(got.error().text(), c.error) << c.name;
      // A refusal holds no decision, so there is nothing more to compare.
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name;
    EXPECT_EQ(got->rate, c.rate) << c.name;
    EXPECT_EQ(got->fell_back, c.fell_back) << c.name;
  }
}

TEST(ShadowQuicBrutal, ClientFollowsTheAnswer) {
  struct Case {
    uint64_t client_send, server_rate;
    bool fell_back;
    uint64_t want;
  };
  // The lower of the two rates wins in the first two cases. A server rate of 0 leaves the client's
  // 10000000 as it is, a client rate of 0 stays 0, and a server that fell back gives 0 whatever
  // the rates are.
  const Case cases[] = {
      {100000000, 20000000, false, 20000000}, {10000000, 20000000, false, 10000000},
      {10000000, 0, false, 10000000},         {0, 20000000, false, 0},
      {100000000, 20000000, true, 0},
  };
  for (const Case& c : cases) {
    // The cases have no names, so a failure prints its three inputs instead.
    EXPECT_EQ(ClientBrutalRate(c.client_send, c.server_rate, c.fell_back), c.want)
        << c.client_send << " " << c.server_rate << " " << c.fell_back;
  }
}

}  // namespace
}  // namespace tarsel::transport::shadowquic

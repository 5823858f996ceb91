// The TUIC server over loopback QUIC with a hand-driven version 5 client: streams wait for the
// authentication, bad credentials and silence close the connection with their codes, UDP
// packets are joined from fragments and answered in the mode they came in, and a dissociated
// association takes no more replies.
#include "transport/tuic/server/server.h"
#include "transport/tuic/server/tuic_server_for_test.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "common/net/conn/run_for_test.h"
#include "common/net/conn/udp_conn.h"
#include "transport/quic/connection_pair_for_test.h"
#include "transport/quic/stream_conn.h"
#include "transport/tuic/v5/fragment.h"

namespace tarsel::transport::tuic {
namespace {

namespace asio = boost::asio;
namespace nc = common::net::conn;
using namespace std::chrono_literals;

using namespace testing;

// What StartTuic hands to a test. The port is kept so that a test can dial a second client to the
// same server, and the server so that the test can close it before its coroutine ends.
struct Running {
  std::shared_ptr<Server> server;
  std::shared_ptr<quic::QuicStreams> client;
  uint16_t port = 0;
};

// The test server and a client connected to it by hand.
nc::Task<Running> StartTuic(TuicSeen& seen, std::chrono::milliseconds auth_timeout) {
  // Server, client and handlers all share the executor of the test's own coroutine, so one
  // io_context drives both ends and they take turns instead of running in parallel.
  auto ex = co_await asio::this_coro::executor;
  TestServer t = co_await StartTuicServer(seen, auth_timeout);
  auto conn = co_await quic::QuicConn::Dial(
      TuicTestSocket(ex), nc::Addr::Udp(asio::ip::address_v4::loopback(), t.port),
      TuicTestQuicConfig(), TuicTestClientTls(), nc::Clock::now() + 10s);
  // Failures are thrown, since the ASSERT macros of the test library use a plain return, which a
  // coroutine cannot contain.
  if (!conn) throw std::runtime_error(conn.error().text());
  co_return Running{t.server, quic::QuicStreams::New(*conn), t.port};
}

// Sends `bytes` as the whole content of one new unidirectional stream. The stream is closed after
// the write whether or not that succeeded, so the peer sees where the command ends; the error
// returned is the one from opening or writing.
nc::Task<Error> SendUni(quic::QuicStreams& s, const std::vector<uint8_t>& bytes) {
  auto uni = co_await s.Open(false);
  if (!uni) co_return uni.error();
  nc::IoResult w = co_await (*uni)->Write(bytes);
  (*uni)->Close();
  co_return w.err;
}

// Sends a version 5 Authenticate for kTestUser. The token is derived from this very connection as
// well as the user and password, so it has to be made anew for each connection. No error means
// only that the bytes were written: the server's refusal shows later, as the end of the
// connection, which EndOf reports.
nc::Task<Error> Authenticate(quic::QuicStreams& s, const std::string& password) {
  v5::Authenticate auth;
  auth.uuid = kTestUser;
  Result<v5::Token> token = v5::GenToken(s.Conn().Quic(), kTestUser, password);
  if (!token) co_return token.error();
  auth.token = *token;
  co_return co_await SendUni(s, v5::Encode(auth));
}

// Waits until the connection ends and returns why.
nc::Task<std::string> EndOf(quic::QuicStreams& s, nc::Deadline until) {
  // Polls, using a datagram receive of at most 50 ms as the pause; a datagram that arrives
  // meanwhile is thrown away, so this must not be called while a test still expects one.
  for (;;) {
    // The error is looked at before the clock, so a connection that ended during the last pause is
    // reported with its reason and not as still open.
    if (Error err = s.Err()) co_return err.text();
    if (nc::Clock::now() >= until) co_return "still open";
    (void)co_await s.ReceiveDatagram(std::min(until, nc::Clock::now() + 50ms));
  }
}

// Builds the wire form of a domain address by hand: a length byte, then the name without a
// terminator. For example.com that is 11 followed by 11 characters, 12 bytes in all; the handlers
// see it as "example.com:80".
v5::Address TargetAddress() {
  v5::Address a;
  a.type = v5::kAddressDomain;
  const std::string name = "example.com";
  a.addr.push_back(static_cast<uint8_t>(name.size()));
  a.addr.insert(a.addr.end(), name.begin(), name.end());
  a.port = 80;
  return a;
}

// The client writes its request first and authenticates 100 ms later. The handler must not have
// run in between, and afterwards the held stream must be served with nothing lost, which the echo
// shows.
TEST(TuicServer, StreamWaitsForAuthenticationThenRelays) {
  asio::io_context ioc;
  TuicSeen seen;
  // The lambda lives until the end of this full expression, and RunTask has run its coroutine to
  // completion by then, so the captured references stay valid across every co_await.
  std::string echoed = nc::RunTask(ioc, [&]() -> nc::Task<std::string> {
    Running r = co_await StartTuic(seen, 1s);
    auto stream = co_await r.client->Open(true);
    if (!stream) co_return stream.error().text();
    // Connect and data before the Authenticate: held, not refused.
    std::vector<uint8_t> bytes = v5::Encode(v5::Connect{TargetAddress()});
    // The payload goes out in the same write as the Connect, so whatever the server reads past the
    // command must still reach the handler's connection.
    const std::string payload = "ping over tuic";
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    (void)co_await (*stream)->Write(bytes);
    (*stream)->CloseWrite();
    // Long enough for the server to receive the stream, yet well within the 1 s authentication
    // time-out, after which the connection would be closed.
    co_await nc::Waiters().Wait(nc::Clock::now() + 100ms);
    if (!seen.tcp_targets.empty()) co_return std::string("served before authentication");
    if (Error err = co_await Authenticate(*r.client, "secret")) co_return err.text();
    std::string out;
    std::vector<uint8_t> buf(100);
    // Reads to the end of the echo. The bytes are appended before the error is checked, because a
    // read may deliver its last data together with the end.
    for (;;) {
      nc::IoResult rd = co_await (*stream)->Read(buf);
      out.append(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(rd.n));
      if (rd.err) break;
    }
    co_await r.client->Close(0, "");
    co_await r.server->Close();
    co_return out;
  }());
  EXPECT_EQ(echoed, "ping over tuic");
  ASSERT_EQ(seen.tcp_targets.size(), 1u);
  EXPECT_EQ(seen.tcp_targets[0], "example.com:80");
  // The handler is given the user as UUID text, here the sixteen bytes 1 to 16 of kTestUser in
  // hexadecimal.
  EXPECT_EQ(seen.users[0], "01020304-0506-0708-090a-0b0c0d0e0f10");
}

// Each case opens a stream with a Connect before the authentication fails or never comes. The
// close must come from the peer with the exact code and reason, and the waiting stream must never
// have been served.
TEST(TuicServer, BadCredentialsAndSilenceCloseTheConnection) {
  struct Case {
    const char* name;
    std::optional<std::string> password;  // none: never authenticates
    const char* want;
  };
  const Case cases[] = {
      {"wrong password", "guess",
       "QUIC connection closed (by peer, code 0xfffffff1: AuthenticationFailed)"},
      {"silence", std::nullopt,
       "QUIC connection closed (by peer, code 0xfffffff2: AuthenticationTimeout)"},
  };
  for (const Case& c : cases) {
    // Each case gets its own io_context and record, so nothing left over from one connection can
    // count in the next.
    asio::io_context ioc;
    TuicSeen seen;
    std::string end = nc::RunTask(ioc, [&]() -> nc::Task<std::string> {
      Running r = co_await StartTuic(seen, 300ms);
      auto stream = co_await r.client->Open(true);
      const std::vector<uint8_t> connect = v5::Encode(v5::Connect{TargetAddress()});
      if (stream) {
        nc::IoResult w = co_await (*stream)->Write(connect);
        (void)w;
      }
      // The result is ignored on purpose: sending a wrong token succeeds locally, and the verdict
      // is read from how the connection ends.
      if (c.password) (void)co_await Authenticate(*r.client, *c.password);
      // Ten times the 300 ms time-out, so the silent case has ample room to be closed by the
      // server first.
      std::string why = co_await EndOf(*r.client, nc::Clock::now() + 3s);
      co_await r.server->Close();
      co_return why;
    }());
    EXPECT_EQ(end, c.want) << c.name;
    EXPECT_TRUE(seen.tcp_targets.empty()) << c.name;
  }
}

// Reads `stream` until it ends: "ended" when it did before `until`, else "still open".
nc::Task<std::string> StreamEnd(quic::StreamConn& stream, nc::Deadline until) {
  (void)stream.SetReadDeadline(until);
  // The content does not matter here, only how reading stops. A reset counts as "ended" just like
  // an orderly end; the two outcomes are told apart by the clock alone, because the deadline
  // itself also makes the read fail.
  std::vector<uint8_t> buf(256);
  for (;;) {
    nc::IoResult r = co_await stream.Read(buf);
    if (!r.err) continue;
    co_return nc::Clock::now() >= until ? "still open" : "ended";
  }
}

// Takes ints so that numbers and character literals can be mixed in one list without narrowing
// errors; each value is cut to its low byte.
std::vector<uint8_t> Bytes(std::initializer_list<int> b) {
  std::vector<uint8_t> out;
  for (int v : b)
    out.push_back(static_cast<uint8_t>(v));
  return out;
}

// What a hostile or broken client may send. Each fault is refused on its own: the stream it
// came on ends, or the packet is dropped, or the connection closes with the code the
// authentication rules give; nothing reaches the handlers, and the server goes on serving a
// good client afterwards.
TEST(TuicServer, RefusesMalformedAndUnauthorisedInputAndServesOn) {
  // How the bytes travel: on a bidirectional stream, on a unidirectional one, or as a datagram.
  enum class Way { kBidi, kUni, kDatagram };
  // One faulty input. `stream_end` stays empty for the other two ways, where the client has no
  // stream of its own to read from. `bytes` is empty for the unknown user, whose command can only
  // be built once the connection exists.
  struct Case {
    const char* name;
    bool authenticate_first;
    Way way;
    std::vector<uint8_t> bytes;
    const char* stream_end;      // for bidirectional streams: "ended"
    const char* connection_end;  // how the connection stands once the time-out has passed
  };
  const v5::Uuid stranger = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  const char* const kFailed =
      "QUIC connection closed (by peer, code 0xfffffff1: AuthenticationFailed)";
  const char* const kTimeout =
      "QUIC connection closed (by peer, code 0xfffffff2: AuthenticationTimeout)";
  // Version, command and the 16-byte user, 18 bytes with no token after them. An incomplete
  // Authenticate is not a failed one, so the connection ends by the time-out and not with the
  // failure code.
  std::vector<uint8_t> truncated_auth = Bytes({5, 0});
  truncated_auth.insert(truncated_auth.end(), kTestUser.begin(), kTestUser.end());
  // A packet whose length field claims more data than the datagram holds.
  std::vector<uint8_t> short_packet =
      Bytes({5, 2, 0, 9, 0, 1, 1, 0, 0x04, 0x00, 1, 127, 0, 0, 1, 0, 53, 'x'});
  // The first byte is the version and the second the command. In the packets the association,
  // packet number, fragment total, fragment index and length follow: the last case has total 2 and
  // index 2, where only 0 and 1 exist, and `short_packet` claims 0x0400, that is 1024, bytes but
  // carries one.
  const std::vector<Case> cases = {
      {"unknown user", false, Way::kUni, {}, "", kFailed},
      {"authenticate cut short", false, Way::kUni, truncated_auth, "", kTimeout},
      {"unknown version on a stream", false, Way::kBidi, Bytes({7, 1, 0}), "ended", kTimeout},
      {"authenticate on a bidirectional stream", true, Way::kBidi, Bytes({5, 0, 1, 2}), "ended",
       "still open"},
      {"connect to an unknown address type", true, Way::kBidi, Bytes({5, 1, 9, 0, 80}), "ended",
       "still open"},
      {"connect cut short", true, Way::kBidi, Bytes({5, 1, 3, 20, 'a'}), "ended", "still open"},
      {"unknown command on a unidirectional stream", true, Way::kUni, Bytes({5, 9, 1, 2, 3}), "",
       "still open"},
      {"packet on a stream cut short", true, Way::kUni, short_packet, "", "still open"},
      {"head only datagram", true, Way::kDatagram, Bytes({5}), "", "still open"},
      {"datagram of another command", true, Way::kDatagram, Bytes({5, 4}), "", "still open"},
      {"datagram shorter than its length field", true, Way::kDatagram, short_packet, "",
       "still open"},
      {"datagram to an unknown address type", true, Way::kDatagram,
       Bytes({5, 2, 0, 9, 0, 1, 1, 0, 0, 1, 9, 0, 53, 'x'}), "", "still open"},
      {"fragment beyond its total", true, Way::kDatagram,
       Bytes({5, 2, 0, 9, 0, 1, 2, 2, 0, 1, 1, 127, 0, 0, 1, 0, 53, 'x'}), "", "still open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context ioc;
    TuicSeen seen;
    struct Got {
      std::string stream_end, connection_end, good_client;
    };
    Got got = nc::RunTask(ioc, [&]() -> nc::Task<Got> {
      Got g;
      Running r = co_await StartTuic(seen, 200ms);
      if (c.authenticate_first) {
        // A failure here is put in front of the good client's text, so the final comparison with
        // "!" fails and prints the reason.
        if (Error err = co_await Authenticate(*r.client, "secret")) g.good_client = err.text();
      }
      // Has to come before the test for kUni, which this case is too: its token depends on the
      // live connection and cannot stand in the table.
      if (std::string(c.name) == "unknown user") {
        v5::Authenticate auth;
        auth.uuid = stranger;
        // The token is made with the right password for the stranger's UUID, which leaves the
        // unknown user as the only fault.
        auto token = v5::GenToken(r.client->Conn().Quic(), stranger, "secret");
        if (token) auth.token = *token;
        (void)co_await SendUni(*r.client, v5::Encode(auth));
      } else if (c.way == Way::kUni) {
        (void)co_await SendUni(*r.client, c.bytes);
      } else if (c.way == Way::kDatagram) {
        (void)co_await r.client->SendDatagram(c.bytes);
      } else {
        auto stream = co_await r.client->Open(true);
        if (stream) {
          (void)co_await (*stream)->Write(c.bytes);
          (*stream)->CloseWrite();
          // The write side is already closed, so the server has seen the full input and has
          // nothing more to wait for.
          g.stream_end = co_await StreamEnd(**stream, nc::Clock::now() + 2s);
        }
      }
      // Waits 500 ms against a time-out of 200 ms. An authenticated connection must therefore
      // outlive the time-out to be "still open", and one that is not authenticated has had time to
      // be closed.
      g.connection_end = co_await EndOf(*r.client, nc::Clock::now() + 500ms);
      co_await r.client->Close(0, "");
      // A good client on the same server is served as before.
      auto ex = co_await asio::this_coro::executor;
      // Dials anew on the same port, which shows that the fault ended neither the listener nor its
      // accept loop.
      auto conn = co_await quic::QuicConn::Dial(
          TuicTestSocket(ex), nc::Addr::Udp(asio::ip::address_v4::loopback(), r.port),
          TuicTestQuicConfig(), TuicTestClientTls(), nc::Clock::now() + 5s);
      if (!conn) {
        g.good_client = conn.error().text();
        co_return g;
      }
      auto good = quic::QuicStreams::New(*conn);
      (void)co_await Authenticate(*good, "secret");
      auto stream = co_await good->Open(true);
      if (stream) {
        std::vector<uint8_t> bytes = v5::Encode(v5::Connect{TargetAddress()});
        // One byte after the Connect is enough: the handler echoes it, so a single read below
        // gives "!".
        bytes.push_back('!');
        (void)co_await (*stream)->Write(bytes);
        (*stream)->CloseWrite();
        std::vector<uint8_t> buf(16);
        nc::IoResult rd = co_await (*stream)->Read(buf);
        // Appended and not assigned, to keep an error noted earlier in the case.
        g.good_client += std::string(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(rd.n));
      }
      co_await good->Close(0, "");
      co_await r.server->Close();
      co_return g;
    }());
    EXPECT_EQ(got.stream_end, c.stream_end);
    EXPECT_EQ(got.connection_end, c.connection_end);
    EXPECT_EQ(got.good_client, "!");
    // Only the good client's stream reached the handler.
    EXPECT_EQ(seen.tcp_targets, std::vector<std::string>{"example.com:80"});
    // No case sends a valid packet, and the good client uses only TCP, so a single entry would
    // mean that a malformed packet got through.
    EXPECT_TRUE(seen.udp.empty());
  }
}

// Packets that come before the client authenticated wait for it, but only so many: a client
// that never authenticates cannot make the server hold a second's worth of its datagrams.
// Both versions.
TEST(TuicServer, HoldsABoundedNumberOfPacketsBeforeAuthentication) {
  // Both versions run against the same kind of server, which has them enabled together; the first
  // byte of each datagram picks the handler.
  for (const int version : {5, 4}) {
    asio::io_context ioc;
    TuicSeen seen;
    nc::RunTask(ioc, [&]() -> nc::Task<void> {
      Running r = co_await StartTuic(seen, 1s);
      const v5::Address target = v5::NewAddressAddrPort(asio::ip::make_address("192.0.2.53"), 53);
      // Each packet has its own association number, and with version 5 its own packet number, so
      // none can be taken for a duplicate or a fragment of another.
      for (uint16_t i = 0; i < 300; ++i) {
        std::vector<uint8_t> datagram;
        if (version == 5) {
          v5::Packet p;
          p.assoc_id = i;
          p.pkt_id = i;
          p.addr = target;
          p.data.assign(100, 'p');
          datagram = v5::Encode(p);
        } else {
          v4::Packet p;
          p.assoc_id = i;
          p.addr = target;
          p.data.assign(100, 'p');
          datagram = v4::Encode(p);
        }
        (void)co_await r.client->SendDatagram(datagram);
        // Paced, so that QUIC's own datagram queue drops none.
        if (i % 20 == 19) co_await nc::Waiters().Wait(nc::Clock::now() + 5ms);
      }
      // All 300 packets must have reached the server before it is authenticated; a late one would
      // be served at once and raise the count. The pauses come to 15 times 5 ms, so with these 200
      // ms the client is still well within its 1 s.
      co_await nc::Waiters().Wait(nc::Clock::now() + 200ms);
      if (version == 5) {
        (void)co_await Authenticate(*r.client, "secret");
      } else {
        v4::Authenticate auth;
        auth.token = v4::GenTKN(kTestToken);
        (void)co_await SendUni(*r.client, v4::Encode(auth));
      }
      // Gives the server time to hand the held packets to the handler before the connection is
      // closed.
      co_await nc::Waiters().Wait(nc::Clock::now() + 300ms);
      co_await r.client->Close(0, "");
      co_await r.server->Close();
    }());
    // Equality checks both sides of the rule: packets up to the limit are kept and served after
    // authentication, and those beyond it are dropped for good instead of being served late.
    EXPECT_EQ(seen.udp.size(), version == 5 ? v5::kMaxPacketsAwaitingAuthentication
                                            : v4::kMaxPacketsAwaitingAuthentication)
        << "version " << version;
  }
}

// One association is used in both modes in turn. Datagrams are answered with datagrams, a packet
// on a stream with a packet on a stream, and after the Dissociate a reply through a packet kept
// from earlier must fail.
TEST(TuicServer, UdpPacketsAreJoinedAndAnsweredInTheirMode) {
  asio::io_context ioc;
  // Declared after the io_context and so destroyed before it: the packets held here are released
  // while it still exists.
  TuicSeen seen;
  struct Got {
    std::vector<size_t> native_reply_sizes;
    size_t quic_reply_size = 0;
    std::string after_dissociate;
  } got = nc::RunTask(ioc, [&]() -> nc::Task<Got> {
    Got g;
    Running r = co_await StartTuic(seen, 1s);
    if (Error err = co_await Authenticate(*r.client, "secret"))
      throw std::runtime_error(err.text());
    // A 3,000-byte packet as fragments, the middle one twice.
    v5::Packet whole;
    whole.assoc_id = 9;
    whole.pkt_id = 77;
    whole.addr = v5::NewAddressAddrPort(asio::ip::make_address("192.0.2.53"), 53);
    whole.data.assign(3000, 'q');
    auto frags = v5::EncodeFragments(whole, v5::kMaxFragmentPayload);
    // The last fragment comes first and the middle one twice. After 2, 1, 1 three datagrams have
    // arrived but only two different fragments, so a joiner that merely counted arrivals would
    // deliver the packet too early, without fragment 0.
    for (size_t i : {2, 1, 1, 0}) {
      Error err = co_await r.client->SendDatagram((*frags)[i]);
      if (err) throw std::runtime_error(err.text());
    }
    // The reply comes back as datagrams of at most the relay size.
    while (g.native_reply_sizes.size() < 3) {
      auto d = co_await r.client->ReceiveDatagram(nc::Clock::now() + 3s);
      // A time-out ends the loop, so a missing fragment shows up as a short list in the comparison
      // and does not hang the test.
      if (!d) break;
      auto p = v5::DecodePacket(*d);
      if (p) g.native_reply_sizes.push_back(p->data.size());
    }
    // The same association on a unidirectional stream is answered on one.
    whole.data.assign(10, 'u');
    // Association 9 and packet number 77 are used again, this time with 10 bytes; only the way of
    // sending differs.
    const std::vector<uint8_t> small = v5::Encode(whole);
    (void)co_await SendUni(*r.client, small);
    // Waits for a unidirectional stream opened by the server. A stream has no datagram size limit,
    // so the reply of 3000 bytes comes back as a single packet.
    auto uni = co_await r.client->Accept(false, nc::Clock::now() + 3s);
    if (uni) {
      auto p = co_await v5::ReadPacket(**uni);
      if (p) g.quic_reply_size = p->data.size();
    }
    // After Dissociate an earlier packet takes no reply.
    const std::vector<uint8_t> dissociate = v5::Encode(v5::Dissociate{9});
    (void)co_await SendUni(*r.client, dissociate);
    // The Dissociate travels on a stream of its own, so the server needs a moment to act on it
    // before the late reply is tried.
    co_await nc::Waiters().Wait(nc::Clock::now() + 100ms);
    const std::vector<uint8_t> late_reply(5, 'x');
    const nc::Addr reply_from = nc::Addr::Udp(asio::ip::make_address("192.0.2.53"), 53);
    // Called directly on the packet that the handler stored, as a slow target would answer after
    // the client has given up the association.
    Result<size_t> late = co_await seen.packets.front()->WriteBack(late_reply, reply_from);
    g.after_dissociate = late ? "written" : late.error().text();
    co_await r.client->Close(0, "");
    co_await r.server->Close();
    co_return g;
  }());
  ASSERT_EQ(seen.udp.size(), 2u);
  EXPECT_EQ(seen.udp[0], std::make_pair(std::string("192.0.2.53:53"), size_t{3000}));
  EXPECT_EQ(seen.udp[1].second, 10u);
  EXPECT_EQ(seen.packets[0]->LocalAddr().Network(), "tuic");
  // Both packets belong to association 9, so they report the same local address although they came
  // in by different ways.
  EXPECT_EQ(seen.packets[0]->LocalAddr().String(), seen.packets[1]->LocalAddr().String());
  // The three pieces add up to the handler's 3000 bytes: 1168 + 1168 + 664.
  EXPECT_EQ(got.native_reply_sizes, (std::vector<size_t>{1168, 1168, 664}));
  EXPECT_EQ(got.quic_reply_size, 3000u);
  EXPECT_EQ(got.after_dissociate, "use of closed network connection");
}

}  // namespace
}  // namespace tarsel::transport::tuic

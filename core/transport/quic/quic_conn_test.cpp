// Own client and own server over loopback UDP: the socket layer, connection routing, version
// negotiation both ways, a stream round trip and the close code arriving at the server.
#include "transport/quic/quic_conn.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "common/net/conn/run_for_test.h"
#include "common/net/conn/udp_conn.h"
#include "transport/quic/congestion_choice.h"
#include "transport/quic/connection_pair_for_test.h"
#include "transport/quic/server.h"

namespace tarsel::transport::quic {
namespace {

// Binding to port 0 lets the system pick a free port, so tests can run side by side. Callers that
// need the number read it back through LocalAddr().
std::shared_ptr<nc::UdpConn> UdpOnLoopback(nc::Executor ex) {
  boost::asio::ip::udp::socket socket(ex, {boost::asio::ip::address_v4::loopback(), 0});
  return std::make_shared<nc::UdpConn>(std::move(socket));
}

// Reads stream `id` to its end, waiting for the connection's changes.
nc::Task<std::string> ReadToEnd(QuicConn& conn, uint64_t id) {
  std::string out;
  uint8_t buf[2048];
  for (;;) {
    bool fin = false;
    // A read has three outcomes: no value ends the loop, zero bytes means nothing has arrived yet,
    // and a positive count is appended before fin is looked at, so the last bytes are kept.
    auto n = conn.Quic().StreamRead(id, buf, &fin);
    if (n) out.append(reinterpret_cast<char*>(buf), *n);
    // A connection that closes midway also ends the read. The caller then gets the part that
    // arrived, with no error, and has to notice the shortfall by comparing the content.
    if (!n || fin || conn.Quic().Closed()) co_return out;
    // Waiting is left until a read comes back empty, because bytes already buffered may cause no
    // further change to wake on. The five seconds limit one wait, not the whole read: the loop
    // then tries again.
    if (*n == 0) co_await conn.WaitChange(nc::Clock::now() + std::chrono::seconds(5));
  }
}

// The version the client dials with first, and the one the server is configured with. The
// connection is expected to end up on the server's.
struct VersionCase {
  const char* name;
  uint32_t client_first;
  uint32_t server;
  bool retry = false;
};

class OwnPairOverUdp : public ::testing::TestWithParam<VersionCase> {};

TEST_P(OwnPairOverUdp, EchoesAndClosesWithCode) {
  boost::asio::io_context ioc;
  struct Outcome {
    Error dial;
    uint32_t version = 0;
    std::string echoed;
    std::optional<CloseInfo> server_close;
    bool retried = false;
  };
  // The coroutine carries its findings out in Outcome and the checks follow outside, since ASSERT
  // macros use a plain return, which a coroutine may not contain.
  Outcome out = nc::RunTask(ioc, [&]() -> nc::Task<Outcome> {
    Outcome o;
    auto ex = co_await boost::asio::this_coro::executor;
    ConnectionConfig server_config;
    server_config.version = GetParam().server;
    auto server_pc = UdpOnLoopback(ex);
    const uint16_t port = server_pc->LocalAddr().Port();
    auto server =
        Server::Listen(server_pc, server_config, {TestCredential(), {"test"}}, GetParam().retry);

    auto tls = std::make_shared<component::ca::TLSConfig>();
    tls->ServerName = "quic.test";
    tls->NextProtos = {"test"};
    // The client accepts the server's certificate unverified, so the test sets up no root for it.
    tls->InsecureSkipVerify = true;
    ConnectionConfig client_config;
    client_config.version = GetParam().client_first;
    auto client = co_await QuicConn::Dial(
        UdpOnLoopback(ex), nc::Addr::Udp(boost::asio::ip::address_v4::loopback(), port),
        client_config, tls, nc::Clock::now() + std::chrono::seconds(10));
    // Dial has already closed the client's socket when it fails, which leaves the server to shut
    // down here.
    if (!client) {
      o.dial = client.error();
      co_await server->Close();
      co_return o;
    }
    o.version = (*client)->Quic().Version();
    o.retried = (*client)->Quic().Retried();
    auto accepted = co_await server->Accept();
    // The server answers on this same stream id, so the stream has to be bidirectional. The true
    // passed to StreamWrite ends the client's half, which is what lets the server's ReadToEnd
    // finish.
    auto id = (*client)->Quic().OpenStream(true);
    (void)(*client)->Quic().StreamWrite(*id, nc::Bytes("ping"), true);
    (*client)->Flush();
    // The server echoes what it read and ends its half.
    auto& s = **accepted;
    // ReadToEnd takes a read without a value as the end, so the server first waits until a stream
    // is readable.
    while (s.Quic().TakeReadableStreams().empty())
      co_await s.WaitChange();
    const std::string got = co_await ReadToEnd(s, *id);
    (void)s.Quic().StreamWrite(*id, nc::Bytes(got), true);
    s.Flush();
    o.echoed = co_await ReadToEnd(**client, *id);
    // Close writes the close frame before it stops the client's loops, so the server can still
    // learn the code and reason from it.
    co_await (*client)->Close(0x7, "bye");
    while (!s.Quic().Closed())
      co_await s.WaitChange(nc::Clock::now() + std::chrono::seconds(5));
    // Copied before the server shuts down, so the outcome does not depend on the connection still
    // existing.
    o.server_close = s.Quic().Closed();
    co_await server->Close();
    co_return o;
  }());
  ASSERT_FALSE(out.dial) << out.dial.text();
  // In the mixed cases this proves the switch: TwoFallsBackToOne dials with kVersion2 and must
  // report kVersion1.
  EXPECT_EQ(out.version, GetParam().server);
  EXPECT_EQ(out.retried, GetParam().retry);
  EXPECT_EQ(out.echoed, "ping");
  ASSERT_TRUE(out.server_close);
  EXPECT_TRUE(out.server_close->by_peer);
  EXPECT_EQ(out.server_close->code, 0x7u);
  EXPECT_EQ(out.server_close->reason, "bye");
}

// The last argument names each case after its first field, giving test names that end in /Retry
// rather than in an index.
INSTANTIATE_TEST_SUITE_P(Versions, OwnPairOverUdp,
                         ::testing::Values(VersionCase{"One", kVersion1, kVersion1},
                                           VersionCase{"Two", kVersion2, kVersion2},
                                           VersionCase{"TwoFallsBackToOne", kVersion2, kVersion1},
                                           VersionCase{"OneMovesToTwo", kVersion1, kVersion2},
                                           // The server asks for address validation first.
                                           VersionCase{"Retry", kVersion1, kVersion1, true},
                                           VersionCase{"RetryInTwo", kVersion2, kVersion2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarsel::transport::quic

namespace tarsel::transport::quic {
namespace {

// Each named controller, installed on the server's accepted connection, paces a download over
// a real socket to the end.
class NamedControllerOverUdp : public ::testing::TestWithParam<const char*> {};

TEST_P(NamedControllerOverUdp, ServerSendsFourMegabytesByteExact) {
  boost::asio::io_context ioc;
  std::string expected(4 << 20, '\0');
  // The first term alone repeats every 256 bytes, stepping by 55: 0, 55, 110. Adding i / 4093
  // shifts the pattern as it goes, so byte 0 is 0 but byte 4096 is 1, and a block delivered at the
  // wrong offset shows up.
  for (size_t i = 0; i < expected.size(); ++i)
    expected[i] = static_cast<char>((i * 40503 + i / 4093) & 0xff);
  std::string got = nc::RunTask(ioc, [&]() -> nc::Task<std::string> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto server_pc = UdpOnLoopback(ex);
    const uint16_t port = server_pc->LocalAddr().Port();
    auto server = Server::Listen(server_pc, {}, {TestCredential(), {"test"}}, false);
    auto tls = std::make_shared<component::ca::TLSConfig>();
    tls->ServerName = "quic.test";
    tls->NextProtos = {"test"};
    tls->InsecureSkipVerify = true;
    const ConnectionConfig config;
    auto client = co_await QuicConn::Dial(
        UdpOnLoopback(ex), nc::Addr::Udp(boost::asio::ip::address_v4::loopback(), port), config,
        tls, nc::Clock::now() + std::chrono::seconds(10));
    if (!client) {
      co_await server->Close();
      co_return std::string();
    }
    auto accepted = co_await server->Accept();
    auto& s = **accepted;
    // Installed on the server, which sends the bulk of the data, and before the request is
    // written, so the whole download runs under it.
    SetCongestionController(s.Quic(), GetParam(), 0, "standard");
    auto id = (*client)->Quic().OpenStream(true);
    (void)(*client)->Quic().StreamWrite(*id, nc::Bytes("get"), true);
    (*client)->Flush();
    while (s.Quic().TakeReadableStreams().empty())
      co_await s.WaitChange();
    (void)co_await ReadToEnd(s, *id);
    (void)s.Quic().StreamWrite(*id, nc::Bytes(expected), true);
    // One Flush starts the transfer. Later rounds of sending come from Deliver and the timer loop,
    // which flush again as datagrams arrive or deadlines pass.
    s.Flush();
    std::string body = co_await ReadToEnd(**client, *id);
    co_await (*client)->Close(0, "");
    co_await server->Close();
    co_return body;
  }());
  // A failed dial returns an empty string and fails here.
  EXPECT_EQ(got.size(), expected.size());
  // Compared as a bool so that a mismatch does not print both four-megabyte strings.
  EXPECT_TRUE(got == expected);
}

// With no name generator the cases are numbered in this order, so a failure ending in /2 is cubic.
INSTANTIATE_TEST_SUITE_P(Names, NamedControllerOverUdp,
                         ::testing::Values("bbr", "bbr_oskel_v1", "cubic", "new_reno"));

}  // namespace
}  // namespace tarsel::transport::quic

namespace tarsel::transport::quic {
namespace {

// The server signs its handshake with a scheme that fits its key: RSA-PSS for RSA (the
// engine's generated default certificate), Ed25519 and ECDSA for theirs.
class ServerKeyTypeOverUdp : public ::testing::TestWithParam<const char*> {};

// No stream is opened: the result of Dial is the whole test.
TEST_P(ServerKeyTypeOverUdp, HandshakeCompletes) {
  boost::asio::io_context ioc;
  Error err = nc::RunTask(ioc, [&]() -> nc::Task<Error> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto server_pc = UdpOnLoopback(ex);
    const uint16_t port = server_pc->LocalAddr().Port();
    // The parameter selects the kind of key in the server's credential; everything else stays the
    // same from case to case.
    auto server = Server::Listen(server_pc, {}, {TestCredential(GetParam()), {"test"}});
    auto tls = std::make_shared<component::ca::TLSConfig>();
    tls->NextProtos = {"test"};
    tls->InsecureSkipVerify = true;
    const ConnectionConfig config;
    auto client = co_await QuicConn::Dial(
        UdpOnLoopback(ex), nc::Addr::Udp(boost::asio::ip::address_v4::loopback(), port), config,
        tls, nc::Clock::now() + std::chrono::seconds(10));
    // The dial's error is saved before both ends close, so the check sees the handshake's result
    // and not that of the shutdown.
    Error out = client ? Error{} : client.error();
    if (client) co_await (*client)->Close(0, "");
    co_await server->Close();
    co_return out;
  }());
  EXPECT_FALSE(err) << err.text();
}

INSTANTIATE_TEST_SUITE_P(Keys, ServerKeyTypeOverUdp,
                         ::testing::Values("rsa", "ed25519", "p256", "p384"));

}  // namespace
}  // namespace tarsel::transport::quic

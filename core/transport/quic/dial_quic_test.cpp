// Dialing QUIC through the engine dialer to the own server on loopback: the packet dialer is
// asked for each attempt's socket, the connection-ID length is applied, and a failed
// handshake leaves no socket open.
#include "transport/quic/dial_quic.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/conn/run_for_test.h"
#include "common/net/conn/udp_conn.h"
#include "transport/quic/connection_pair_for_test.h"
#include "transport/quic/server.h"

namespace tarsel::transport::quic {
namespace {

// Hands out loopback UDP sockets and writes down what it was asked for.
class RecordingPacketDialer final : public constant::Dialer {
 public:
  // One packet connection handed to a dial, with the arguments it was asked for by. Sharing conn
  // keeps the object alive after the dial, so a test can still ask whether its socket is open.
  struct Call {
    std::string network, local;
    nc::Addr remote;
    std::shared_ptr<nc::UdpConn> conn;
  };
  std::vector<Call> calls;

  // The dial must get its sockets through ListenPacket alone, so a request for a stream connection
  // fails the attempt.
  nc::Task<Result<nc::ConnPtr>> DialContext(context::ContextPtr, std::string,
                                            std::string) override {
    co_return Error::New("no stream dials here");
  }
  // Binds to the loopback address of the remote's own family, since an IPv4 socket cannot send to
  // ::1; port 0 lets the system pick a free one.
  nc::Task<Result<nc::PacketConnPtr>> ListenPacket(context::ContextPtr, std::string network,
                                                   std::string local, nc::Addr remote) override {
    auto ex = co_await boost::asio::this_coro::executor;
    const boost::asio::ip::address loopback =
        remote.IP().is_v6() ? boost::asio::ip::address(boost::asio::ip::address_v6::loopback())
                            : boost::asio::ip::address(boost::asio::ip::address_v4::loopback());
    boost::asio::ip::udp::socket socket(ex);
    boost::system::error_code ec;
    socket.open(loopback.is_v6() ? boost::asio::ip::udp::v6() : boost::asio::ip::udp::v4(), ec);
    if (!ec) socket.bind({loopback, 0}, ec);
    if (ec) co_return Error::New(ec.message());
    auto conn = std::make_shared<nc::UdpConn>(std::move(socket));
    // Recorded only once the bind has succeeded, so calls.size() counts sockets really opened, not
    // attempts made.
    calls.push_back({network, local, remote, conn});
    co_return conn;
  }
};

struct DialCase {
  const char* name;
  int connection_id_length;
  bool verify;        // the server's self-signed certificate then fails the handshake
  const char* error;  // "" for none; else a part of the error's text
  // Expected bytes in the client's source connection ID; not looked at when error is set.
  size_t id_length = 0;
  // Expected number of ListenPacket successes; 0 for a dial refused before it asks for a socket.
  size_t sockets = 1;
};

class DialQuicCases : public ::testing::TestWithParam<DialCase> {};

TEST_P(DialQuicCases, DialsThroughTheEngineDialer) {
  boost::asio::io_context ioc;
  // The coroutine carries its findings out in this struct because the ASSERT macros use a plain
  // return, which a coroutine may not contain. The checks therefore follow RunTask.
  struct Outcome {
    Error err;
    size_t id_length = 0;
    bool owns_the_recorded_socket = false;
    std::vector<RecordingPacketDialer::Call> calls;
    uint16_t port = 0;
  };
  Outcome out = nc::RunTask(ioc, [&]() -> nc::Task<Outcome> {
    Outcome o;
    auto ex = co_await boost::asio::this_coro::executor;
    boost::asio::ip::udp::socket socket(ex, {boost::asio::ip::address_v4::loopback(), 0});
    auto server_pc = std::make_shared<nc::UdpConn>(std::move(socket));
    o.port = server_pc->LocalAddr().Port();
    auto server = Server::Listen(server_pc, {}, {TestCredential(), {"test"}});

    auto tls = std::make_shared<component::ca::TLSConfig>();
    tls->ServerName = "quic.test";
    // Has to share an entry with the server's list above, or the handshake fails for a reason no
    // case expects.
    tls->NextProtos = {"test"};
    tls->InsecureSkipVerify = !GetParam().verify;
    auto dialer = std::make_shared<RecordingPacketDialer>();
    // Bounds the handshake, so a server that stops answering fails the test after ten seconds.
    auto [ctx, cancel] = context::cancel::Context::WithDeadline(
        context::cancel::Context::Background(), ex, nc::Clock::now() + std::chrono::seconds(10));
    auto dialing = DialQuic(
        ctx, "127.0.0.1:" + std::to_string(o.port), {}, dialer, tls, {},
        DialQuicOption{.early = false, .connection_id_length = GetParam().connection_id_length});
    Result<DialedQuic> dialed = co_await std::move(dialing);
    // Leaves a successful dial untouched: the connect step stops watching the context before it
    // returns the connection, so ending the context now no longer closes the socket.
    cancel();
    o.calls = dialer->calls;
    if (!dialed) {
      o.err = dialed.error();
    } else {
      o.id_length = dialed->quic->Quic().SourceConnectionId().size();
      // Compares pointers: the dial must hand back the very packet connection it was given. The
      // empty check guards front().
      o.owns_the_recorded_socket = !o.calls.empty() && dialed->packet_conn == o.calls.front().conn;
      // Awaited before the outcome is returned, as the socket is expected to be closed when the
      // checks below run.
      co_await dialed->quic->Close(0, "");
    }
    co_await server->Close();
    co_return o;
  }());
  // An empty string starts with its terminating zero, so this branch is taken only by cases that
  // expect an error.
  if (*GetParam().error) {
    ASSERT_TRUE(out.err);
    EXPECT_NE(out.err.text().find(GetParam().error), std::string::npos) << out.err.text();
  } else {
    ASSERT_FALSE(out.err) << out.err.text();
    EXPECT_EQ(out.id_length, GetParam().id_length);
    EXPECT_TRUE(out.owns_the_recorded_socket);
  }
  ASSERT_EQ(out.calls.size(), GetParam().sockets);
  for (const auto& call : out.calls) {
    EXPECT_EQ(call.network, "udp");
    EXPECT_EQ(call.local, "");
    EXPECT_EQ(call.remote.String(), "127.0.0.1:" + std::to_string(out.port));
    // Closed with the connection, or by the failed handshake.
    EXPECT_FALSE(call.conn->socket().is_open());
  }
}

// Length 0 leaves the configuration's own default, seen here as 8 bytes. 20 is the largest length
// accepted, and 21 fails the range check at the start of DialQuic, before the engine dialer runs,
// hence no socket. FailedHandshake gets past that check and opens one socket, which must end up
// closed.
INSTANTIATE_TEST_SUITE_P(Options, DialQuicCases,
                         ::testing::Values(DialCase{"DefaultIds", 0, false, "", 8},
                                           DialCase{"TwentyByteIds", 20, false, "", 20},
                                           DialCase{"FailedHandshake", 0, true, "certificate"},
                                           DialCase{"IdsTooLong", 21, false, "is not 0-20", 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A dial whose caller gives up ends at once, also while its server stays silent (a race's
// losing attempt goes the same way), and leaves no socket open.
TEST(DialQuic, EndsWhenItsContextEnds) {
  boost::asio::io_context ioc;
  struct Outcome {
    Error err;
    nc::Clock::duration took{};
    std::vector<RecordingPacketDialer::Call> calls;
  };
  Outcome out = nc::RunTask(ioc, [&]() -> nc::Task<Outcome> {
    Outcome o;
    auto ex = co_await boost::asio::this_coro::executor;
    // Bound but never read: the system accepts the client's datagrams, so the client gets neither
    // an answer nor a port-unreachable error that could end the dial early.
    boost::asio::ip::udp::socket silent(ex, {boost::asio::ip::address_v4::loopback(), 0});
    const uint16_t port = silent.local_endpoint().port();
    auto [ctx, cancel] =
        context::cancel::Context::WithCancel(context::cancel::Context::Background());
    boost::asio::steady_timer timer(ex, std::chrono::milliseconds(200));
    // The handler holds its own copy of cancel and ignores the error code, so it cancels the
    // context however the wait ends.
    timer.async_wait([cancel = cancel](boost::system::error_code) { cancel(); });
    auto tls = std::make_shared<component::ca::TLSConfig>();
    tls->InsecureSkipVerify = true;
    ConnectionConfig config;
    // Without the context the dial would end here.
    config.idle_timeout = std::chrono::seconds(3);
    auto dialer = std::make_shared<RecordingPacketDialer>();
    const auto start = nc::Clock::now();
    auto dialing = DialQuic(ctx, "127.0.0.1:" + std::to_string(port), {}, dialer, tls, config, {});
    Result<DialedQuic> dialed = co_await std::move(dialing);
    o.took = nc::Clock::now() - start;
    o.err = dialed ? Error{} : dialed.error();
    o.calls = dialer->calls;
    co_return o;
  }());
  ASSERT_TRUE(out.err);
  // Lies between the cancel at 200 ms and the idle timeout at 3 s, so only a dial ended by its
  // context passes, with over a second to spare for a slow machine.
  EXPECT_LT(out.took, std::chrono::milliseconds(1500)) << out.err.text();
  ASSERT_EQ(out.calls.size(), 1u);
  EXPECT_FALSE(out.calls[0].conn->socket().is_open());
}

// Resolves every name to ::1 and 127.0.0.1.
class BothLoopbacks final : public component::dialer::Resolver {
 public:
  // Ignores both the name and the requested family, so no real DNS is needed for the test's host
  // name.
  boost::asio::awaitable<Result<std::vector<component::dialer::address>>> Lookup(
      std::string, component::dialer::LookupFamily) override {
    co_return std::vector<component::dialer::address>{boost::asio::ip::address_v6::loopback(),
                                                      boost::asio::ip::address_v4::loopback()};
  }
};

// A host name with two addresses: the engine dialer tries both, the IPv4 attempt reaches the
// server, and the IPv6 one (nobody answers on ::1) ends with its socket closed once the dial
// is over.
TEST(DialQuic, RacesTheAddressesOfAHostName) {
  boost::asio::io_context ioc;
  {
    // A trial bind in its own scope, which closes the socket again. Without an IPv6 loopback,
    // ListenPacket would fail for ::1 and record nothing, and the count of two calls below could
    // not be met.
    boost::asio::ip::udp::socket v6(ioc);
    boost::system::error_code ec;
    v6.open(boost::asio::ip::udp::v6(), ec);
    if (!ec) v6.bind({boost::asio::ip::address_v6::loopback(), 0}, ec);
    if (ec) GTEST_SKIP() << "no IPv6 loopback here";
  }
  struct Outcome {
    Error err;
    std::string remote;
    std::vector<RecordingPacketDialer::Call> calls;
    std::vector<bool> open;  // each socket, 100 ms after the dial
  };
  Outcome out = nc::RunTask(ioc, [&]() -> nc::Task<Outcome> {
    Outcome o;
    auto ex = co_await boost::asio::this_coro::executor;
    boost::asio::ip::udp::socket socket(ex, {boost::asio::ip::address_v4::loopback(), 0});
    auto server_pc = std::make_shared<nc::UdpConn>(std::move(socket));
    const uint16_t port = server_pc->LocalAddr().Port();
    auto server = Server::Listen(server_pc, {}, {TestCredential(), {"test"}});
    auto tls = std::make_shared<component::ca::TLSConfig>();
    tls->NextProtos = {"test"};
    tls->InsecureSkipVerify = true;
    auto dialer = std::make_shared<RecordingPacketDialer>();
    auto [ctx, cancel] = context::cancel::Context::WithDeadline(
        context::cancel::Context::Background(), ex, nc::Clock::now() + std::chrono::seconds(10));
    auto dialing = DialQuic(ctx, "quic.test:" + std::to_string(port),
                            {component::dialer::WithResolver(std::make_shared<BothLoopbacks>())},
                            dialer, tls, {}, {});
    Result<DialedQuic> dialed = co_await std::move(dialing);
    // The caller's context ends with its dial, and with it the attempt still running.
    cancel();
    if (dialed) {
      // Read while the connection is still open; it tells which of the two addresses won.
      o.remote = dialed->quic->Remote().String();
      co_await dialed->quic->Close(0, "");
    } else {
      o.err = dialed.error();
    }
    // The losing attempt is not closed inside cancel(): its context callback posts the close to
    // the socket's executor. This wait lets the posted work run before the sockets are looked at.
    boost::asio::steady_timer settle(ex, std::chrono::milliseconds(100));
    co_await settle.async_wait(boost::asio::use_awaitable);
    o.calls = dialer->calls;
    // Sampled here, before the server closes and the coroutine ends, so a socket closed only by
    // later teardown still counts as open.
    for (const auto& call : o.calls)
      o.open.push_back(call.conn->socket().is_open());
    co_await server->Close();
    co_return o;
  }());
  ASSERT_FALSE(out.err) << out.err.text();
  // With start position 0, rfind matches only at the beginning, so this tests the prefix and
  // leaves the port free.
  EXPECT_EQ(out.remote.rfind("127.0.0.1:", 0), 0u) << out.remote;
  // Both addresses must have been tried; it also keeps the loop's indexes valid, as open has one
  // entry for each call.
  ASSERT_EQ(out.calls.size(), 2u);
  for (size_t i = 0; i < out.calls.size(); ++i)
    EXPECT_FALSE(out.open[i]) << out.calls[i].remote.String();
}

}  // namespace
}  // namespace tarsel::transport::quic

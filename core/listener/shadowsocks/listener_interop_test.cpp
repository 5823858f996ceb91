// Clients reach local servers through the engine's Shadowsocks server, the real tunnel and
// DIRECT: the engine's own Shadowsocks client (streams, datagrams and UDP over TCP, every
// method), ss-local and ss-tunnel of shadowsocks-libev (curl to nginx, dig to dnsmasq; v2ray's
// Shadowsocks outbound is in listener/server_peers_interop_test.cpp); over kcptun: ss-local behind
// kcptun-client into the server's kcp-tun option, and the engine's client with the kcptun
// plug-in through kcptun-server and into the kcp-tun option.
#include <chrono>
#include <optional>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include <cstdlib>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "adapter/outbound/register.h"
#include "adapter/parser.h"
#include "common/net/conn/run_for_test.h"
#include "common/net/conn/tcp_conn.h"
#include "common/net/conn/udp_conn.h"
#include "common/structure/value.h"
#include "component/listen/handshake_timeout_for_test.h"
#include "context/cancel/context.h"
#include "listener/interop_for_test.h"
#include "listener/shadowsocks/listener.h"
#include "support/echo_server.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "transport/mux/client.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"
#include "transport/shadowsocks/method/method.h"
#include "transport/shadowsocks/ss2022/packet_codec.h"
#include "transport/shadowsocks/ss2022/stream_conn.h"
#include "transport/simple-obfs/http_obfs.h"
#include "transport/simple-obfs/tls_obfs.h"
#include "transport/uot/conn.h"
#include "transport/vless/packet_addr.h"
#include "tunnel/direct_tunnel_for_test.h"

namespace tarsel::listener::shadowsocks {
namespace {

namespace asio = boost::asio;
namespace nt = nerovik::testing;
namespace engine = ::tarsel::tunnel;
namespace uot = transport::uot;
using conn::Task;
using transport::shadowsocks::method::Method;
namespace ss2022 = transport::shadowsocks::ss2022;

// Both ends draw on this one constant: Serve, ServeKcptun, MethodCase and the command lines of
// ss-local and ss-tunnel. The plug-in tests also splice it unescaped into JSON text, so it must
// not contain a quote or a backslash.
constexpr char kPassword[] = "server-secret";
// Keys of the 2022 methods (standard base64 of 16 and 32 bytes).
constexpr char kKey16[] = "AAECAwQFBgcICQoLDA0ODw==";
// The 2022 methods take a key of fixed length in place of a free password. The aes-128 rows of the
// method table use the 16-byte keys, the aes-256 and chacha rows this one, and a swapped length
// would fail before any traffic flows.
constexpr char kKey32[] = "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=";
// Besides being a user of the two-user server, this key serves as the wrong key in the refusal
// test. It is as long as kKey16, so the client can be built with it and the refusal comes from the
// server.
constexpr char kUserA16[] = "QEFCQ0RFRkdISUpLTE1OTw==";
constexpr char kUserB16[] = "UFFSU1RVVldYWVpbXF1eXw==";
// The name goes into dnsmasq's options, into dig's command line and into the query that
// KcptunAdapterRound builds by hand. There each label's length has to fit DNS's limit of 63 bytes.
constexpr char kQueryName[] = "through.ss.test";
// KcptunAdapterRound compares the answer with the four bytes 10, 9, 8, 7 written out in its body,
// so a change of this address has to be made there too.
constexpr char kQueryAnswer[] = "10.9.8.7";

// The standard fixes the output of mt19937 for a given seed, and the plain remainder avoids
// library distributions, whose results may differ between implementations. The same n and seed
// therefore give the same text everywhere. Only lowercase letters come out, so the text can't
// contain the blank line that the HTTP helpers search for.
std::string Printable(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(n, 'a');
  for (auto& ch : out)
    ch = static_cast<char>('a' + rng() % 26);
  return out;
}

// Callers pass the result straight into an awaited Write. That is sound because a temporary lives
// until the whole co_await expression has finished, but a Write started here and awaited in a
// later statement would need a named vector.
std::vector<uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

// The result is a UDP address. It names the server's or echo's port as a datagram target, and
// DatagramEcho compares its text form with the source of the answer.
conn::Addr Loopback(uint16_t port) {
  return conn::Addr::Udp(asio::ip::address_v4::loopback(), port);
}

// The engine with a tunnel that sends everything DIRECT, on two threads of its own.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Routing is set up before a thread runs the io_context, so no handler can meet a tunnel that
    // is only partly configured.
    engine::testing::RouteEverythingDirect(*tunnel_, stats_, ioc_.get_executor());
    // With two threads, handlers of different connections can run at the same time, as they may in
    // the real engine. The work guard keeps run() from returning while no server has been started
    // yet.
    for (int i = 0; i < 2; ++i)
      threads_.emplace_back([this] { ioc_.run(); });
  }
  void TearDown() override {
    // Closed servers end their sessions on the engine's threads: let them before those stop.
    for (auto& server : servers_)
      (void)server->Close();
    // This is a fixed pause and not a signal that the sessions have ended. Whatever is still
    // pending after 300 ms is cut off by the stop() below.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    servers_.clear();
    // Dropping the guard alone would let run() return only once the pending work had run out,
    // which a session still open could delay. The stop() that follows ends both threads
    // regardless, and they must be joined here because destroying a joinable std::thread
    // terminates the process.
    work_.reset();
    ioc_.stop();
    for (auto& t : threads_)
      t.join();
  }

  // A server on 127.0.0.1 with UDP on, on one port for both.
  uint16_t Serve(const std::string& cipher, const std::string& password = kPassword,
                 const std::string& obfs_mode = "") {
    // One number serves the TCP and the UDP socket, and the helpers rely on that when they send
    // streams and datagrams to the same port.
    const uint16_t port = nt::FreePort();
    config::ShadowsocksServer config;
    config.Enable = true;
    config.Listen = "127.0.0.1:" + std::to_string(port);
    config.Password = password;
    config.Cipher = cipher;
    config.Udp = true;
    // An empty mode leaves simple-obfs off, so callers that pass no third argument get plain
    // Shadowsocks streams.
    config.SimpleObfs.Enable = !obfs_mode.empty();
    config.SimpleObfs.Mode = obfs_mode;
    auto l = Listener::New({ioc_.get_executor(), component::listen::NewListenConfig(), tunnel_, {}},
                           config);
    // A fatal ASSERT can't be used in a function that returns a value. A failed start is therefore
    // recorded here, the port is still returned, and the caller goes on to fail at its own dial.
    EXPECT_TRUE(l) << cipher << ": " << (l ? "" : l.error().text());
    // The fixture keeps each listener until TearDown. In tests that loop over ciphers, the servers
    // of earlier rounds thus stay open beside the current one, each on its own port.
    if (l) servers_.push_back(*l);
    return port;
  }

  // A server whose listen address is kcptun's UDP socket (no TCP, no plain UDP).
  uint16_t ServeKcptun(const std::string& cipher, const transport::kcptun::Config& kcptun) {
    const uint16_t port = nt::FreePort();
    config::ShadowsocksServer config;
    config.Enable = true;
    config.Listen = "127.0.0.1:" + std::to_string(port);
    config.Password = kPassword;
    config.Cipher = cipher;
    // The option type extends the transport's settings with its own Enable flag. Assigning through
    // a reference to the base copies just the shared settings, and the flag is then set separately
    // on the next line.
    static_cast<transport::kcptun::Config&>(config.KcpTun) = kcptun;
    config.KcpTun.Enable = true;
    auto l = Listener::New({ioc_.get_executor(), component::listen::NewListenConfig(), tunnel_, {}},
                           config);
    EXPECT_TRUE(l) << (l ? "" : l.error().text());
    if (l) servers_.push_back(*l);
    return port;
  }

  // Members are destroyed in reverse order, so the declarations put what others depend on first:
  // the listeners and the tunnel go before the io_context whose executor they were given, and the
  // statistics that the tunnel was set up with go last.
  engine::statistic::Manager stats_;
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(ioc_);
  std::vector<std::thread> threads_;
  std::shared_ptr<engine::Tunnel> tunnel_ = std::make_shared<engine::Tunnel>();
  std::vector<std::shared_ptr<Listener>> servers_;
};

// --- the engine's client against the engine's server -------------------------------------

Task<Result<conn::ConnPtr>> Dial(const Method& m, uint16_t server, const conn::Addr& dest) {
  // The connection is made in two steps, a plain TCP connect and then the method's handshake over
  // it. Between them a deadline is set on the raw socket, 20 s from the connect. It is absolute
  // and not renewed by later traffic, so the handshake and all that the caller does afterwards
  // share those 20 s, and a stalled server yields an error in place of a hanging test.
  auto raw = co_await conn::DialTcp({asio::ip::address_v4::loopback(), server});
  if (!raw) co_return raw.error();
  (*raw)->SetDeadline(conn::Clock::now() + std::chrono::seconds(20));
  co_return co_await m.DialConn(*raw, dest);
}

// What the echo sends back for `data` over one proxied stream.
Task<std::string> StreamEcho(const Method& m, uint16_t server, uint16_t echo,
                             const std::string& data) {
  // The destination travels as a domain name that has to be resolved on the server's side, whereas
  // the datagram helpers send an IPv4 address. Together they exercise both address forms.
  auto c = co_await Dial(m, server, conn::Addr::Domain("tcp", "localhost", echo));
  if (!c) co_return "dial: " + c.error().text();
  auto w = co_await (*c)->Write(Bytes(data));
  if (w.err) co_return "write: " + w.err.text();
  std::string got(data.size(), '\0');
  size_t have = 0;
  // A read may return any part of what was asked for, so the loop goes on at the offset reached so
  // far until as many bytes are back as were sent. The count is raised before the error is looked
  // at, so that the message tells how far the echo got.
  while (have < got.size()) {
    auto r =
        co_await (*c)->Read({reinterpret_cast<uint8_t*>(got.data()) + have, got.size() - have});
    have += r.n;
    if (r.err) co_return "read after " + std::to_string(have) + ": " + r.err.text();
  }
  (*c)->Close();
  co_return got;
}

// One datagram to the echo and back over `pc`; "" when it came back whole from the echo.
Task<std::string> DatagramEcho(conn::PacketConn& pc, uint16_t echo, bool addressed = true,
                               int attempts = 5,
                               std::chrono::seconds wait = std::chrono::seconds(2)) {
  // 700 bytes fit into one ordinary Ethernet packet even with the protocol's additions, so
  // fragmentation plays no part. The fixed seed makes each attempt send the same payload, and a
  // late answer to an earlier attempt is therefore accepted as well.
  const auto payload = Bytes(Printable(700, 3));
  for (int attempt = 0; attempt < attempts; ++attempt) {
    auto w = co_await pc.WriteTo(payload, Loopback(echo));
    if (w.err) co_return "write: " + w.err.text();
    // The deadline is a point in time, so it has to be set anew for each attempt. With the
    // defaults, 5 attempts of 2 s each give up after about 10 s.
    pc.SetReadDeadline(conn::Clock::now() + wait);
    std::vector<uint8_t> buf(2048);
    auto r = co_await pc.ReadFrom(buf);
    if (r.err) continue;  // UDP may drop one
    buf.resize(r.n);
    // Only a missing answer is tried again. An answer with other contents or, if addressed, from
    // another source ends the check at once, since a second attempt could hide a real mix-up.
    if (buf != payload) co_return "payload differs";
    // On a connected UDP-over-TCP stream the frames carry no address, so there is no source to
    // compare and the caller passes false for addressed.
    if (addressed && r.addr.String() != Loopback(echo).String())
      co_return "answer from " + r.addr.String();
    co_return "";
  }
  // WrongPasswordGetsNothingThrough compares with this text word for word, so the two have to
  // change together.
  co_return "no datagram came back";
}

// The attempt count is a parameter for the sake of tests that expect silence: each attempt then
// waits its full 2 s, so 2 attempts cost about 4 s where the default 5 would cost 10.
Task<std::string> UdpEcho(const Method& m, uint16_t server, uint16_t echo, int attempts = 5) {
  auto ex = co_await asio::this_coro::executor;
  asio::ip::udp::socket s(ex, {asio::ip::address_v4::loopback(), 0});
  // Two addresses are at work: the packet connection is bound to the server's address here, while
  // DatagramEcho names the echo as the destination of each datagram, which travels inside the
  // encrypted packet.
  auto pc = m.DialPacketConn(std::make_shared<conn::UdpConn>(std::move(s)), Loopback(server));
  auto result = co_await DatagramEcho(*pc, echo, true, attempts);
  pc->Close();
  co_return result;
}

// UDP over TCP: version 1, version 2 with addressed frames and version 2 connected.
Task<std::string> UotEcho(const Method& m, uint16_t server, uint16_t echo, int version,
                          bool connect) {
  // The reserved destination for the version tells the server to read the stream as framed
  // datagrams and not to relay it to a host of that name.
  auto stream = co_await Dial(m, server, uot::MagicDestination(version));
  if (!stream) co_return "dial: " + stream.error().text();
  conn::PacketConnPtr pc =
      version == 1
          ? uot::NewConn(*stream)
          : uot::NewLazyConn(*stream, {.is_connect = connect, .destination = Loopback(echo)});
  // Over a stream nothing is dropped: one datagram, and time enough for a loaded machine.
  auto result = co_await DatagramEcho(*pc, echo, !connect, 1, std::chrono::seconds(15));
  pc->Close();
  co_return result;
}

// UDP over TCP (version 2, connected) to the packet-address destination: each datagram carries
// its own destination in front of its payload, each answer its source.
Task<std::string> PacketAddrEcho(const Method& m, uint16_t server, uint16_t echo) {
  namespace vless = transport::vless;
  auto stream = co_await Dial(m, server, uot::MagicDestination(2));
  if (!stream) co_return "dial: " + stream.error().text();
  // Two layers are stacked. The inner one is a connected UDP-over-TCP stream to the reserved
  // packet-address name, whose frames have no address; the outer one puts the real destination in
  // front of each payload. That is why the source is checked here although the stream is
  // connected, unlike in UotEcho.
  conn::PacketConnPtr pc = std::make_shared<vless::PacketAddrConn>(uot::NewLazyConn(
      *stream,
      {.is_connect = true,
       .destination = conn::Addr::Domain("udp", vless::kPacketAddrHost, vless::kPacketAddrPort)}));
  auto result = co_await DatagramEcho(*pc, echo, true, 1, std::chrono::seconds(15));
  pc->Close();
  co_return result;
}

// The two names differ only in rows that test an alias or letter case on the server. The default
// password suits the methods that accept free text; a row for a 2022 method has to give both keys.
struct MethodCase {
  const char* server;  // the listener's cipher
  const char* client;  // the method the client dials with
  std::string server_password = kPassword;
  std::string client_password = kPassword;
};

TEST_F(ServerTest, EngineClientCarriesStreamsDatagramsAndUdpOverTcpForEveryMethod) {
  nt::EchoServer echo;
  // The size forces the stream through many encrypted chunks. A classic AEAD chunk holds at most
  // 16383 bytes, so 300000 bytes need at least 19 of them, and a 2022 chunk at most 65535 bytes,
  // so at least 5. Nonce counting and chunk reassembly are thus tested, not just the first
  // message.
  const std::string data = Printable(300000, 1);
  const MethodCase cases[] = {
      {"aes-128-gcm", "aes-128-gcm"},
      {"aes-192-gcm", "aes-192-gcm"},
      {"aes-256-gcm", "aes-256-gcm"},
      {"chacha20-ietf-poly1305", "chacha20-ietf-poly1305"},
      {"xchacha20-ietf-poly1305", "xchacha20-ietf-poly1305"},
      {"chacha8-ietf-poly1305", "chacha8-ietf-poly1305"},
      {"xchacha8-ietf-poly1305", "xchacha8-ietf-poly1305"},
      {"aes-128-ccm", "aes-128-ccm"},
      {"aes-192-ccm", "aes-192-ccm"},
      {"aes-256-ccm", "aes-256-ccm"},
      {"aes-128-gcm-siv", "aes-128-gcm-siv"},
      {"aes-256-gcm-siv", "aes-256-gcm-siv"},
      {"aegis-128l", "aegis-128l"},
      {"aegis-256", "aegis-256"},
      {"deoxys-ii-256-128", "deoxys-ii-256-128"},
      {"ascon128", "ascon128"},
      {"ascon128a", "ascon128a"},
      {"lea-128-gcm", "lea-128-gcm"},
      {"lea-192-gcm", "lea-192-gcm"},
      {"lea-256-gcm", "lea-256-gcm"},
      {"aes-128-ctr", "aes-128-ctr"},
      {"aes-192-ctr", "aes-192-ctr"},
      {"aes-256-ctr", "aes-256-ctr"},
      {"aes-128-cfb", "aes-128-cfb"},
      {"aes-192-cfb", "aes-192-cfb"},
      {"aes-256-cfb", "aes-256-cfb"},
      {"rc4-md5", "rc4-md5"},
      {"chacha20-ietf", "chacha20-ietf"},
      {"xchacha20", "xchacha20"},
      {"chacha20", "chacha20"},
      {"none", "none"},
      // The registry's names, in any letter case, are served by the registry's ciphers.
      {"AES-128-GCM", "aes-128-gcm"},
      {"AEAD_CHACHA20_POLY1305", "chacha20-ietf-poly1305"},
      {"AEAD_CHACHA8_POLY1305", "chacha8-ietf-poly1305"},
      {"dummy", "none"},
      {"2022-blake3-aes-128-gcm", "2022-blake3-aes-128-gcm", kKey16, kKey16},
      {"2022-blake3-aes-256-gcm", "2022-blake3-aes-256-gcm", kKey32, kKey32},
      {"2022-blake3-aes-128-ccm", "2022-blake3-aes-128-ccm", kKey16, kKey16},
      {"2022-blake3-aes-256-ccm", "2022-blake3-aes-256-ccm", kKey32, kKey32},
      {"2022-blake3-chacha20-poly1305", "2022-blake3-chacha20-poly1305", kKey32, kKey32},
      {"2022-blake3-chacha8-poly1305", "2022-blake3-chacha8-poly1305", kKey32, kKey32},
      // A server with two users (its identity key first); the client names user B.
      {"2022-blake3-aes-128-gcm", "2022-blake3-aes-128-gcm",
       std::string(kKey16) + ":" + kUserA16 + ":" + kUserB16, std::string(kKey16) + ":" + kUserB16},
  };
  for (const auto& c : cases) {
    // The client's key is part of the trace because two rows use the same 2022 method on both
    // sides and differ only in their keys.
    SCOPED_TRACE(std::string(c.server) + " <- " + c.client + " " + c.client_password);
    const uint16_t port = Serve(c.server, c.server_password);
    auto m = Method::New(c.client, c.client_password);
    ASSERT_TRUE(m) << m.error().text();
    // The client gets an io_context of its own, apart from the one the server's two threads run.
    // The five exchanges below reuse it and the one Method, so the method has to work for several
    // connections in turn.
    asio::io_context client;
    // The comparison sits inside EXPECT_TRUE because EXPECT_EQ would print both texts of 300000
    // characters on a mismatch.
    EXPECT_TRUE(conn::RunTask(client, StreamEcho(**m, port, echo.Port(), data)) == data);
    EXPECT_EQ(conn::RunTask(client, UdpEcho(**m, port, echo.Port())), "");
    EXPECT_EQ(conn::RunTask(client, UotEcho(**m, port, echo.Port(), 1, false)), "") << "UoT v1";
    EXPECT_EQ(conn::RunTask(client, UotEcho(**m, port, echo.Port(), 2, false)), "") << "UoT v2";
    EXPECT_EQ(conn::RunTask(client, UotEcho(**m, port, echo.Port(), 2, true)), "")
        << "UoT v2 connected";
  }
}

TEST_F(ServerTest, UdpOverTcpToThePacketAddressCarriesEachDatagramsOwnAddress) {
  nt::EchoServer echo;
  const uint16_t port = Serve("aes-128-gcm");
  auto m = Method::New("aes-128-gcm", kPassword);
  ASSERT_TRUE(m);
  asio::io_context client;
  EXPECT_EQ(conn::RunTask(client, PacketAddrEcho(**m, port, echo.Port())), "");
}

TEST_F(ServerTest, WrongPasswordGetsNothingThrough) {
  // The shorter handshake limit lasts as long as this object, so it is declared ahead of the
  // server and covers the whole test.
  component::listen::testing::ShortHandshake short_handshake(std::chrono::milliseconds(300));
  nt::EchoServer echo;
  const uint16_t port = Serve("aes-128-gcm");
  auto m = Method::New("aes-128-gcm", "another-secret");
  ASSERT_TRUE(m);
  asio::io_context client;
  const std::string got = conn::RunTask(client, StreamEcho(**m, port, echo.Port(), "ping"));
  // A refused stream comes back as an error text that depends on where the exchange broke off, so
  // the check is only that the payload did not return.
  EXPECT_NE(got, "ping");
  EXPECT_EQ(conn::RunTask(client, UdpEcho(**m, port, echo.Port(), 2)), "no datagram came back");
}

// --- Shadowsocks 2022: what the server refuses ------------------------------------------

// A 2022 client whose clock is `skew` seconds off.
ss2022::MethodPtr Client2022(const std::string& key, int64_t skew) {
  // The method takes its time from this function, in seconds. The skew shifts the timestamps the
  // client writes while the server keeps the true clock: 31 makes a request look 31 s in the
  // future, and -31 makes it look 31 s old.
  auto m = ss2022::Method::New("2022-blake3-aes-128-gcm", key,
                               [skew] { return ss2022::SystemClock() + skew; });
  EXPECT_TRUE(m) << m.error().text();
  return *m;
}

// The SOCKS5 form is a type byte, the address and a two-byte port. For an IPv4 address that makes
// 1 + 4 + 2 = 7 bytes.
std::vector<uint8_t> SocksAddr(const conn::Addr& a) {
  return transport::socks5::ParseAddrToSocksAddr(a)->bytes();
}

// The bytes of one request for the echo carrying "ping".
std::vector<uint8_t> Request2022(const ss2022::MethodPtr& m, uint16_t echo) {
  // A real client connection writes into a MemoryConn with nothing to read, and the recorded
  // output is taken as the request. The caller thus holds the exact wire bytes, salt included, and
  // can send them again; dialling twice would produce a fresh salt each time and could not show a
  // replay.
  asio::io_context ioc;
  auto wire =
      std::make_shared<transport::shadowsocks::crypto::MemoryConn>(ioc, std::vector<uint8_t>{});
  auto c = ss2022::StreamConn::Client(
      wire, m, transport::socks5::Addr(SocksAddr(conn::Addr::Domain("tcp", "localhost", echo))));
  EXPECT_FALSE(conn::RunTask(ioc, c->Write(Bytes("ping"))).err);
  return wire->Written();
}

// Sends the bytes as they are and says how the server took them: "answered" (bytes came back),
// "closed" (nothing written, the connection ended after the server's hold for refused clients)
// or "silent" (neither within 5 s).
Task<std::string> Deliver(uint16_t server, std::vector<uint8_t> request) {
  auto raw = co_await conn::DialTcp({asio::ip::address_v4::loopback(), server});
  if (!raw) co_return "dial: " + raw.error().text();
  (*raw)->SetDeadline(conn::Clock::now() + std::chrono::seconds(5));
  auto w = co_await (*raw)->Write(request);
  if (w.err) co_return "write: " + w.err.text();
  std::vector<uint8_t> buf(256);
  // One read settles the outcome, because a refused client gets no bytes at all. What the answer
  // contains is not examined.
  auto r = co_await (*raw)->Read(buf);
  (*raw)->Close();
  if (r.n > 0) co_return "answered";
  // A timeout comes from the 5 s deadline set above and means that the server did nothing visible.
  // Other errors, such as end of stream or a reset, mean that the server ended the connection.
  co_return Is(r.err, conn::kTimeout) ? "silent" : "closed";
}

TEST_F(ServerTest, Shadowsocks2022RefusesWrongKeysStaleClocksAndReplayedRequests) {
  // Refused connections are held before they are closed. With 300 ms the close falls well inside
  // the 5 s that Deliver waits; a hold longer than that would be reported as "silent".
  component::listen::testing::ShortHandshake short_handshake(std::chrono::milliseconds(300));
  nt::EchoServer echo;
  const uint16_t port = Serve("2022-blake3-aes-128-gcm", kKey16);
  // The protocol tolerates a difference of 30 s, and the rows lie one second on either side of it.
  // Each request has to be built directly before it is sent: time spent in between makes a
  // timestamp from the past older and brings one from the future nearer to the present.
  struct Case {
    const char* name;
    const char* key;
    int64_t skew;
    const char* outcome;
  } cases[] = {
      {"same clock", kKey16, 0, "answered"},    {"29 s ahead", kKey16, 29, "answered"},
      {"29 s behind", kKey16, -29, "answered"}, {"31 s ahead", kKey16, 31, "closed"},
      {"31 s behind", kKey16, -31, "closed"},   {"wrong key", kUserA16, 0, "closed"},
  };
  asio::io_context client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto request = Request2022(Client2022(c.key, c.skew), echo.Port());
    EXPECT_EQ(conn::RunTask(client, Deliver(port, request)), c.outcome);
  }
  // The same request bytes a second time: the salt is in the server's pool.
  const auto request = Request2022(Client2022(kKey16, 0), echo.Port());
  // The first delivery has to be answered, or a "closed" for the second would say nothing about
  // replays. This request has a salt of its own, so the rows above have not used it up.
  EXPECT_EQ(conn::RunTask(client, Deliver(port, request)), "answered");
  EXPECT_EQ(conn::RunTask(client, Deliver(port, request)), "closed");
}

// Datagrams of one client session sent as they are: how many answers come back within 2 s.
Task<int> Answers(uint16_t server, std::vector<std::vector<uint8_t>> datagrams) {
  auto ex = co_await asio::this_coro::executor;
  auto pc = std::make_shared<conn::UdpConn>(
      asio::ip::udp::socket(ex, {asio::ip::address_v4::loopback(), 0}));
  // The datagrams leave from one socket and back to back, before the first read, so the server
  // sees a repeated one as coming from the same client address.
  for (const auto& d : datagrams)
    co_await pc->WriteTo(d, Loopback(server));
  int answers = 0;
  std::vector<uint8_t> buf(2048);
  // The deadline is set once and not renewed after an answer. The count therefore goes on for the
  // full 2 s even when the expected number has arrived, which is how a surplus answer to a
  // repeated packet would be noticed.
  pc->SetReadDeadline(conn::Clock::now() + std::chrono::seconds(2));
  while (!(co_await pc->ReadFrom(buf)).err)
    ++answers;
  pc->Close();
  co_return answers;
}

TEST_F(ServerTest, Shadowsocks2022DropsRepeatedAndStaleDatagrams) {
  nt::EchoServer echo;
  const uint16_t port = Serve("2022-blake3-aes-128-gcm", kKey16);
  // A 2022 client packet starts its payload with the destination. For the echo on loopback that is
  // 7 bytes, and with the single data byte the plaintext is 8 bytes long.
  auto plaintext = SocksAddr(Loopback(echo.Port()));
  plaintext.push_back('x');
  struct Case {
    const char* name;
    int64_t skew;
    int copies;  // the same datagram (same packet id) sent this many times
    int answers;
  } cases[] = {
      {"one datagram", 0, 1, 1},  {"the same packet id twice", 0, 2, 1},
      {"29 s ahead", 29, 1, 1},   {"31 s ahead", 31, 1, 0},
      {"31 s behind", -31, 1, 0},
  };
  asio::io_context client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A codec for each row starts a new client session. Otherwise the packet ids that earlier rows
    // have used would influence whether the server drops this one.
    ss2022::ClientCodec codec(Client2022(kKey16, c.skew));
    std::vector<uint8_t> block(2048);
    auto packet = codec.Pack(block, plaintext);
    ASSERT_TRUE(packet);
    // The packet is packed once and its bytes are then repeated. With copies = 2 the server
    // receives two identical datagrams with one packet id and must answer just once; calling Pack
    // twice would give two ids and two answers.
    const std::vector<uint8_t> datagram(packet->begin(), packet->end());
    EXPECT_EQ(conn::RunTask(client, Answers(port, std::vector(c.copies, datagram))), c.answers);
  }
}

// What a client asking for a multiplexed session sees after its first bytes.
Task<std::string> MuxSession(const Method& m, uint16_t server, std::string host) {
  // The host is taken by value, so it is stored in the coroutine's frame. The caller passes a
  // character pointer, and a reference would point to a temporary string that the coroutine does
  // not own.
  auto c = co_await Dial(m, server, conn::Addr::Domain("tcp", host, 444));
  if (!c) co_return "dial: " + c.error().text();
  co_await (*c)->Write(Bytes("session"));
  std::vector<uint8_t> buf(16);
  auto r = co_await (*c)->Read(buf);
  co_return r.err ? std::string("closed") : "read " + std::to_string(r.n);
}

// The reserved multiplex destinations are never relayed as domains: a carrier whose first
// bytes ("session") are neither a multiplex session request (unknown version) nor a Mux.Cool
// frame (a metadata length far beyond any frame's) is closed.
TEST_F(ServerTest, MultiplexedSessionsAreClosed) {
  const uint16_t port = Serve("aes-128-gcm");
  auto m = Method::New("aes-128-gcm", kPassword);
  ASSERT_TRUE(m);
  for (const char* host : {"sp.mux.sing-box.arpa", "v1.mux.cool"}) {
    asio::io_context client;
    EXPECT_EQ(conn::RunTask(client, MuxSession(**m, port, host)), "closed") << host;
  }
}

// A client's multiplexed carrier to the reserved destination (smux or yamux, padded or not)
// carries several streams, each to its own destination through the tunnel, and a UDP session,
// on one connection.
TEST_F(ServerTest, MultiplexedSessionsCarryStreamsOnOneCarrier) {
  nt::EchoServer echo;
  const uint16_t port = Serve("2022-blake3-aes-128-gcm", kKey16);
  auto m = Method::New("2022-blake3-aes-128-gcm", kKey16);
  ASSERT_TRUE(m);
  struct Case {
    const char* name;
    transport::mux::Protocol protocol;
    bool padding;
  } cases[] = {
      {"smux", transport::mux::Protocol::kSmux, false},
      {"yamux padded", transport::mux::Protocol::kYamux, true},
      {"h2mux", transport::mux::Protocol::kH2mux, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This counts how often the multiplex client opens a connection to the server. Together with
    // max_connections = 1 it shows that the streams and the UDP session really share a carrier and
    // don't each get their own.
    int carriers = 0;
    transport::mux::ClientOptions options;
    options.protocol = c.protocol;
    options.padding = c.padding;
    options.max_connections = 1;
    // The coroutine reads its captures through the lambda object, so that object has to outlive
    // each dial it starts, as do the variables captured by reference. The copies held in the
    // options and the client take care of the first, the enclosing loop body of the second.
    options.dial = [&]() -> Task<Result<conn::ConnPtr>> {
      ++carriers;
      // Held here: Dial takes the destination by reference.
      const conn::Addr carrier = conn::Addr::Domain("tcp", "sp.mux.sing-box.arpa", 444);
      co_return co_await Dial(**m, port, carrier);
    };
    // Before the client: the client keeps a strand of it until it goes.
    asio::io_context ioc;
    auto client = transport::mux::Client::New(options);
    ASSERT_TRUE(client);
    // This lambda is a temporary called on the spot, which works because it lives until the full
    // expression ends and RunTask returns its result within it. Stored as a task and run later,
    // the coroutine would reach for captures that are gone.
    const std::string got = conn::RunTask(ioc, [&]() -> Task<std::string> {
      std::string all;
      const auto dest = transport::socks5::ParseAddr("127.0.0.1:" + std::to_string(echo.Port()));
      for (int i = 0; i < 3; ++i) {
        auto s = co_await (*client)->DialStream(*dest);
        if (!s) co_return "dial: " + s.error().text();
        // Each stream sends a different text, for example "stream 1;", so the joined result shows
        // both that each answer came back on its own stream and that the order held.
        const std::string data = "stream " + std::to_string(i) + ";";
        co_await (*s)->Write(Bytes(data));
        std::string back(data.size(), '\0');
        size_t have = 0;
        while (have < back.size()) {
          auto r = co_await (*s)->Read(
              {reinterpret_cast<uint8_t*>(back.data()) + have, back.size() - have});
          have += r.n;
          if (r.err) co_return all + "read: " + r.err.text();
        }
        // Only a complete answer is appended. If the second stream failed, the result would be
        // "stream 0;read: " and the error, which tells in the failure message how far the session
        // came.
        all += back;
        (*s)->Close();
      }
      // A UDP session on the same carrier, its datagrams addressed one by one.
      auto pc = co_await (*client)->ListenPacket(*dest);
      if (!pc) co_return all + "listen: " + pc.error().text();
      const std::string udp =
          co_await DatagramEcho(**pc, echo.Port(), true, 1, std::chrono::seconds(10));
      // DatagramEcho reports success as an empty text, which would be invisible in the joined
      // result, so it is turned into a word of its own here.
      all += udp.empty() ? "datagram;" : "datagram: " + udp;
      (*pc)->Close();
      (*client)->Reset();
      co_return all;
    }());
    EXPECT_EQ(got, "stream 0;stream 1;stream 2;datagram;");
    EXPECT_EQ(carriers, 1);
  }
}

// --- Debian's clients against the engine's server ----------------------------------------

// nginx with one file and dnsmasq with one name, the destinations of the peers' traffic.
class PeerTest : public ServerTest {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body but still run TearDown, so the
  // base class is set up first and its threads are stopped in either case. TearDown also comes
  // before the members here are destroyed, so nginx and dnsmasq are still there while the servers
  // close.
  void SetUp() override {
    ServerTest::SetUp();
    dir_.Write("file.txt", file_);
    nginx_.emplace(nt::NginxOptions{.root = dir_.Path()});
    ASSERT_TRUE(nginx_->Ready()) << nginx_->ErrorLog();
    dns_port_ = nt::FreePort();
    // The options cut dnsmasq off from the machine: no configuration file, no hosts file and no
    // upstream servers, so the one configured name is what it can answer. It stays in the
    // foreground, where PeerProcess can control it, and binds just the loopback address, which
    // keeps it clear of another resolver on the machine.
    dnsmasq_ =
        nt::PeerProcess({"dnsmasq", "--no-daemon", "--no-resolv", "--no-hosts",
                         "--conf-file=/dev/null", "--listen-address=127.0.0.1", "--bind-interfaces",
                         "--user=root", "--port=" + std::to_string(dns_port_),
                         std::string("--address=/") + kQueryName + "/" + kQueryAnswer},
                        {.log_file = dir_.File("dnsmasq.log"), .env = {}});
    ASSERT_TRUE(dnsmasq_.WaitListening(dns_port_)) << dir_.Read("dnsmasq.log");
  }

  std::string Url() const {
    return "http://127.0.0.1:" + std::to_string(nginx_->Port()) + "/file.txt";
  }
  // With -s -S curl is quiet except for errors, and 2>&1 puts those into the returned text. A
  // failed download therefore compares as different and carries its own explanation. The options
  // reach the shell unquoted, so an argument with special characters has to be quoted by the
  // caller.
  static std::string Curl(const std::string& options, const std::string& url) {
    return nt::Shell("curl -s -S --max-time 15 " + options + " '" + url + "' 2>&1");
  }
  // +short prints the bare address and a newline, which is why the test compares with the answer
  // plus "\n". Three tries of 2 s each bound the wait to about 6 s.
  static std::string Dig(uint16_t port) {
    return nt::Shell("dig +short +time=2 +tries=3 -p " + std::to_string(port) + " @127.0.0.1 " +
                     kQueryName + " A 2>&1");
  }

  // The directory is declared before the processes that read from it or log into it, so it is
  // destroyed after them.
  nt::TempDir dir_{"ss-server-peers"};
  // 512 * 1024 letters, that is 524288 bytes, go through each download. SetUp writes this text to
  // disk before nginx starts, and the tests compare what arrives with the copy in memory.
  const std::string file_ = Printable(512 * 1024, 9);
  std::optional<nt::NginxServer> nginx_;
  uint16_t dns_port_ = 0;
  nt::PeerProcess dnsmasq_;
};

TEST_F(PeerTest, SsLocalDownloadsAndSsTunnelResolvesForEveryMethodBothSpeak) {
  struct Case {
    const char* server;  // the listener's cipher
    const char* method;  // what ss-local and ss-tunnel are given
  };
  const Case cases[] = {
      {"aes-128-gcm", "aes-128-gcm"},
      {"aes-192-gcm", "aes-192-gcm"},
      {"aes-256-gcm", "aes-256-gcm"},
      {"chacha20-ietf-poly1305", "chacha20-ietf-poly1305"},
      {"xchacha20-ietf-poly1305", "xchacha20-ietf-poly1305"},
      {"rc4-md5", "rc4-md5"},
      {"aes-128-cfb", "aes-128-cfb"},
      {"aes-192-cfb", "aes-192-cfb"},
      {"aes-256-cfb", "aes-256-cfb"},
      {"aes-128-ctr", "aes-128-ctr"},
      {"aes-192-ctr", "aes-192-ctr"},
      {"aes-256-ctr", "aes-256-ctr"},
      {"chacha20", "chacha20"},
      {"chacha20-ietf", "chacha20-ietf"},
      // The registry's name in capitals, served by the registry's cipher.
      {"AES-128-GCM", "aes-128-gcm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.server) + " <- " + c.method);
    const char* method = c.method;
    const std::string server = std::to_string(Serve(c.server));
    const uint16_t socks = nt::FreePort(), tunnel = nt::FreePort();
    nt::PeerProcess local({"ss-local", "-s", "127.0.0.1", "-p", server, "-l", std::to_string(socks),
                           "-b", "127.0.0.1", "-k", kPassword, "-m", method});
    // ss-tunnel with -u forwards the datagrams that reach its local port to the fixed destination
    // given with -L. Dig can thus speak plain DNS to that port while the query crosses the
    // Shadowsocks server's UDP side; ss-local above covers the stream side.
    nt::PeerProcess dns({"ss-tunnel", "-s", "127.0.0.1", "-p", server, "-l", std::to_string(tunnel),
                         "-b", "127.0.0.1", "-k", kPassword, "-m", method, "-u", "-L",
                         "127.0.0.1:" + std::to_string(dns_port_)});
    ASSERT_TRUE(local.WaitListening(socks));
    ASSERT_TRUE(dns.WaitListening(tunnel));
    EXPECT_TRUE(Curl("--socks5-hostname 127.0.0.1:" + std::to_string(socks), Url()) == file_)
        << "download differs";
    EXPECT_EQ(Dig(tunnel), std::string(kQueryAnswer) + "\n");
  }
}

TEST_F(PeerTest, SsLocalWithObfsLocalDownloadsInEachMode) {
  for (const char* mode : {"http", "tls"}) {
    SCOPED_TRACE(mode);
    const std::string server = std::to_string(Serve("chacha20-ietf-poly1305", kPassword, mode));
    const uint16_t socks = nt::FreePort();
    // ss-local runs obfs-local as its plug-in and sends its stream through it. The obfs option has
    // to name the same mode the server was started with, while obfs-host is just the name shown in
    // the disguise.
    nt::PeerProcess local({"ss-local", "-s", "127.0.0.1", "-p", server, "-l", std::to_string(socks),
                           "-b", "127.0.0.1", "-k", kPassword, "-m", "chacha20-ietf-poly1305",
                           "--plugin", "obfs-local", "--plugin-opts",
                           std::string("obfs=") + mode + ";obfs-host=cdn.example.com"});
    ASSERT_TRUE(local.WaitListening(socks));
    // Each curl run opens a new connection through the same pair of processes, so the second round
    // shows that the layer starts afresh for each connection.
    for (int round = 0; round < 2; ++round) {
      EXPECT_TRUE(Curl("--socks5-hostname 127.0.0.1:" + std::to_string(socks), Url()) == file_)
          << "download differs";
    }
  }
}

// The body nginx sends for GET /file.txt over one proxied stream (the headers dropped).
Task<std::string> HttpGet(const Method& m, uint16_t server, uint16_t web) {
  auto c = co_await Dial(m, server, conn::Addr::Domain("tcp", "localhost", web));
  if (!c) co_return "dial: " + c.error().text();
  // HTTP/1.0 without keep-alive makes nginx close the connection after the file. The end of the
  // stream thus marks the end of the body, and no length has to be parsed.
  const std::string request = "GET /file.txt HTTP/1.0\r\nHost: localhost\r\n\r\n";
  auto w = co_await (*c)->Write(Bytes(request));
  if (w.err) co_return "write: " + w.err.text();
  std::string response;
  std::vector<uint8_t> buf(32 * 1024);
  for (;;) {
    auto r = co_await (*c)->Read(buf);
    response.append(reinterpret_cast<const char*>(buf.data()), r.n);
    if (r.err) {
      // Only a proper end of stream counts as complete. The bytes of a read are appended before
      // its error is examined, because the last data may arrive together with the end.
      if (!Is(r.err, conn::kEOF)) co_return "read: " + r.err.text();
      break;
    }
  }
  (*c)->Close();
  const size_t body = response.find("\r\n\r\n");
  // rfind with position 0 tests for a prefix. nginx names version 1.1 in its status line even when
  // the request says 1.0, so the check asks for that.
  if (response.rfind("HTTP/1.1 200", 0) != 0 || body == std::string::npos)
    co_return "response: " + response.substr(0, 200);
  co_return response.substr(body + 4);
}

// The engine's own obfs client into the server's simple-obfs option, on each of the server's
// three paths (AEAD service, 2022 service, the built-in cipher core). The tunnel ends its peek
// at the client's first bytes with a deadline, in the middle of the layers' reads.
Task<std::string> ObfsHttpGet(const Method& m, const std::string& mode, uint16_t server,
                              uint16_t web) {
  auto raw = co_await conn::DialTcp({asio::ip::address_v4::loopback(), server});
  if (!raw) co_return "dial: " + raw.error().text();
  (*raw)->SetDeadline(conn::Clock::now() + std::chrono::seconds(20));
  conn::ConnPtr layered =
      mode == "tls"
          ? transport::simple_obfs::NewTLSObfs(*raw, "cdn.example.com")
          : transport::simple_obfs::NewHTTPObfs(*raw, "cdn.example.com", std::to_string(server));
  auto c = co_await m.DialConn(layered, conn::Addr::Domain("tcp", "localhost", web));
  if (!c) co_return "handshake: " + c.error().text();
  const std::string request = "GET /file.txt HTTP/1.0\r\nHost: localhost\r\n\r\n";
  auto w = co_await (*c)->Write(Bytes(request));
  if (w.err) co_return "write: " + w.err.text();
  std::string response;
  std::vector<uint8_t> buf(32 * 1024);
  for (;;) {
    auto r = co_await (*c)->Read(buf);
    response.append(reinterpret_cast<const char*>(buf.data()), r.n);
    if (r.err) {
      if (!Is(r.err, conn::kEOF)) co_return "read: " + r.err.text();
      break;
    }
  }
  (*c)->Close();
  const size_t body = response.find("\r\n\r\n");
  if (body == std::string::npos) co_return "response: " + response.substr(0, 200);
  co_return response.substr(body + 4);
}

TEST_F(PeerTest, EngineObfsClientReachesEveryServerPath) {
  struct Case {
    const char* cipher;
    const char* password;
  };
  for (const Case& c : {Case{"aes-128-gcm", kPassword}, Case{"2022-blake3-aes-128-gcm", kKey16},
                        Case{"aes-128-cfb", kPassword}}) {
    for (const std::string mode : {"http", "tls"}) {
      SCOPED_TRACE(std::string(c.cipher) + " " + mode);
      const uint16_t server = Serve(c.cipher, c.password, mode);
      auto m = Method::New(c.cipher, c.password);
      ASSERT_TRUE(m) << m.error().text();
      // Each round dials anew against the same listener, so a layer that left something behind
      // from one connection to the next would show in rounds two and three.
      for (int round = 0; round < 3; ++round) {
        asio::io_context client;
        const std::string body =
            conn::RunTask(client, ObfsHttpGet(**m, mode, server, nginx_->Port()));
        EXPECT_TRUE(body == file_) << body.substr(0, 200);
      }
    }
  }
}

// No Debian peer speaks these methods: the engine's client and server carry nginx's file.
TEST_F(PeerTest, EngineClientDownloadsFromNginxWithTheMethodsOnlyTheEngineSpeaks) {
  for (const char* method :
       {"aes-128-gcm-siv", "aes-256-gcm-siv", "aegis-128l", "aegis-256", "deoxys-ii-256-128",
        "ascon128", "ascon128a", "lea-128-gcm", "lea-192-gcm", "lea-256-gcm"}) {
    SCOPED_TRACE(method);
    const uint16_t server = Serve(method);
    auto m = Method::New(method, kPassword);
    ASSERT_TRUE(m) << m.error().text();
    asio::io_context client;
    const std::string body = conn::RunTask(client, HttpGet(**m, server, nginx_->Port()));
    // The size is compared on its own because the next check can only say that the texts differ. A
    // short body points to a cut stream, an equal size to corrupted data, and the first 200
    // characters show an error text if there is one.
    EXPECT_EQ(body.size(), file_.size()) << body.substr(0, 200);
    EXPECT_TRUE(body == file_) << "download differs";
  }
}

}  // namespace
}  // namespace tarsel::listener::shadowsocks

namespace tarsel::listener::shadowsocks {
namespace {

// The listener's ShadowTLS layer, every version, a TLS nginx as its site (TLS 1.3 with session
// tickets, which version 1 caps at TLS 1.2), reached through the tunnel: the engine's
// Shadowsocks outbound with the "shadow-tls" plug-in downloads through it, and from version 2
// on curl at the same port gets the site's page, its certificate verified (version 1 has no
// means to tell a visitor from a client).
TEST_F(PeerTest, ShadowTLSLayerServesThePlugInAndRelaysVisitors) {
  constexpr char kSite[] = "ss-site.nerovik.test";
  constexpr char kLayerPassword[] = "ss-listener-layer";
  // The certificate is signed with its own key and valid for one day. The site's name is entered
  // as subject alternative name too, because that is the field curl checks a host name against.
  nt::Shell(std::string("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes ") +
            "-days 1 -subj /CN=" + kSite + " -addext subjectAltName=DNS:" + kSite + " -keyout " +
            dir_.File("key.pem") + " -out " + dir_.File("cert.pem") + " 2>/dev/null");
  // This second nginx plays the visible site, while the fixture's nginx_ is the destination of the
  // proxied request. Both serve the same directory, so a visitor's page and the client's download
  // are compared with the same text.
  nt::NginxServer site({.root = dir_.Path(),
                        .locations = "ssl_protocols TLSv1.2 TLSv1.3;\nssl_session_tickets on;",
                        .certificate = dir_.File("cert.pem"),
                        .key = dir_.File("key.pem")});
  ASSERT_TRUE(site.Ready()) << site.ErrorLog();
  // ParseProxy can build an entry of type "ss" only after the types have been registered. Several
  // tests in this program do so, hence the call has to stand being repeated.
  adapter::outbound::RegisterProxyTypes();
  for (int version : {1, 2, 3}) {
    SCOPED_TRACE("version " + std::to_string(version));
    const uint16_t port = nt::FreePort();
    config::ShadowsocksServer config;
    config.Enable = true;
    config.Listen = "127.0.0.1:" + std::to_string(port);
    config.Password = kPassword;
    config.Cipher = "aes-256-gcm";
    config.ShadowTLS.Enable = true;
    config.ShadowTLS.Version = version;
    // The single password and the user list hold the same secret. The client's one password
    // setting therefore fits whichever of the two a version consults.
    config.ShadowTLS.Password = kLayerPassword;
    config.ShadowTLS.Users = {{"ss-user", kLayerPassword}};
    config.ShadowTLS.Handshake.Dest = "127.0.0.1:" + std::to_string(site.TlsPort());
    auto l = Listener::New({ioc_.get_executor(), component::listen::NewListenConfig(), tunnel_, {}},
                           config);
    ASSERT_TRUE(l) << l.error().text();
    servers_.push_back(*l);

    // The entry is assembled as JSON text, with the port and version inserted as bare numbers.
    // Certificate checking is turned off for the client because the site's certificate is signed
    // by no authority it knows; the curl check below does verify it.
    auto entry = common::structure::FromJSON(
        R"({"name":"ss-layer","type":"ss","server":"127.0.0.1","port":)" + std::to_string(port) +
        R"(,"cipher":"aes-256-gcm","password":")" + kPassword +
        R"(","plugin":"shadow-tls","plugin-opts":{"host":")" + kSite + R"(","password":")" +
        kLayerPassword + R"(","version":)" + std::to_string(version) +
        R"(,"skip-cert-verify":true}})");
    ASSERT_TRUE(entry.ok());
    auto proxy = adapter::ParseProxy(*entry);
    ASSERT_TRUE(proxy.ok()) << proxy.error().text();
    asio::io_context client;
    const std::string body = conn::RunTask(client, [&]() -> Task<std::string> {
      // The metadata names the final destination, the fixture's plain nginx. The address of the
      // Shadowsocks server comes from the parsed entry.
      auto metadata = std::make_shared<constant::Metadata>();
      metadata->NetWork = constant::TCP;
      metadata->DstIP = asio::ip::address_v4::loopback();
      metadata->DstPort = nginx_->Port();
      auto c = co_await (*proxy)->DialContext(context::Context::Background(), metadata);
      if (!c) co_return "dial: " + c.error().text();
      (*c)->SetDeadline(conn::Clock::now() + std::chrono::seconds(20));
      co_await (*c)->Write(Bytes("GET /file.txt HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));
      std::string response;
      std::vector<uint8_t> buf(16 * 1024);
      for (;;) {
        conn::IoResult r = co_await (*c)->Read(buf);
        response.append(buf.begin(), buf.begin() + static_cast<long>(r.n));
        // An error of any kind ends the reading, since the size and content checks after the task
        // would reveal a download that was cut short.
        if (r.err) break;
      }
      (*c)->Close();
      const size_t at = response.find("\r\n\r\n");
      // If no end of headers was found, the raw text is returned so that the failure message shows
      // what arrived.
      co_return at == std::string::npos ? response : response.substr(at + 4);
    }());
    EXPECT_EQ(body.size(), file_.size()) << body.substr(0, 200);
    EXPECT_TRUE(body == file_);

    if (version == 1) continue;
    const std::string p = std::to_string(port);
    // The site's name exists in no DNS, so --resolve maps it to loopback for this port. Curl
    // thereby sends the proper server name in its TLS hello and can check it against the
    // certificate, which --cacert makes a trusted root. The request carries no proof of being a
    // client, so the listener has to pass it on to the site.
    EXPECT_EQ(
        Curl("--cacert " + dir_.File("cert.pem") + " --resolve " + kSite + ":" + p + ":127.0.0.1",
             "https://" + std::string(kSite) + ":" + p + "/file.txt"),
        file_);
  }
}

// The listener's JLS layer with a TLS nginx as its real site: the engine's Shadowsocks outbound
// with the "jls" plug-in downloads through it, and its connection's inbound user is the JLS
// user; curl at the same port gets the site's page, the site's certificate verified.
TEST_F(PeerTest, JLSLayerServesThePlugInAndRelaysVisitors) {
  constexpr char kSite[] = "ss-jls-site.nerovik.test";
  constexpr char kJlsUser[] = "ss-jls-user";
  nt::Shell(std::string("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes ") +
            "-days 1 -subj /CN=" + kSite + " -addext subjectAltName=DNS:" + kSite + " -keyout " +
            dir_.File("key.pem") + " -out " + dir_.File("cert.pem") + " 2>/dev/null");
  nt::NginxServer site({.root = dir_.Path(),
                        .locations = "ssl_protocols TLSv1.2 TLSv1.3;",
                        .certificate = dir_.File("cert.pem"),
                        .key = dir_.File("key.pem"),
                        .http2 = true});
  ASSERT_TRUE(site.Ready()) << site.ErrorLog();
  adapter::outbound::RegisterProxyTypes();
  const uint16_t port = nt::FreePort();
  config::ShadowsocksServer config;
  config.Enable = true;
  config.Listen = "127.0.0.1:" + std::to_string(port);
  config.Password = kPassword;
  config.Cipher = "aes-256-gcm";
  config.JLSConfig.Enable = true;
  // The client's user stands second, behind another one. The layer has to pick the right entry by
  // its credentials, and a listener that simply reported the first user would fail the flow count
  // below.
  config.JLSConfig.Users = {{"someone-else", "x"}, {kJlsUser, "jls-layer-pass"}};
  config.JLSConfig.SNI = kSite;
  config.JLSConfig.Dest = "127.0.0.1:" + std::to_string(site.TlsPort());
  auto l = Listener::New({ioc_.get_executor(), component::listen::NewListenConfig(), tunnel_, {}},
                         config);
  ASSERT_TRUE(l) << l.error().text();
  servers_.push_back(*l);

  auto entry = common::structure::FromJSON(
      R"({"name":"ss-jls","type":"ss","server":"127.0.0.1","port":)" + std::to_string(port) +
      R"(,"cipher":"aes-256-gcm","password":")" + kPassword +
      R"(","plugin":"jls","plugin-opts":{"host":")" + kSite + R"(","username":")" + kJlsUser +
      R"(","password":"jls-layer-pass"}})");
  ASSERT_TRUE(entry.ok());
  auto proxy = adapter::ParseProxy(*entry);
  ASSERT_TRUE(proxy.ok()) << proxy.error().text();
  asio::io_context client;
  size_t flows_of_user = 0;
  const std::string body = conn::RunTask(client, [&]() -> Task<std::string> {
    auto metadata = std::make_shared<constant::Metadata>();
    metadata->NetWork = constant::TCP;
    metadata->DstIP = asio::ip::address_v4::loopback();
    metadata->DstPort = nginx_->Port();
    auto c = co_await (*proxy)->DialContext(context::Context::Background(), metadata);
    if (!c) co_return "dial: " + c.error().text();
    (*c)->SetDeadline(conn::Clock::now() + std::chrono::seconds(20));
    // HTTP/1.1 keeps the connection open after the file, unlike the 1.0 requests elsewhere. The
    // flow count needs that, because a finished stream would no longer be listed.
    co_await (*c)->Write(Bytes("GET /file.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    std::string response;
    std::vector<uint8_t> buf(16 * 1024);
    size_t at = std::string::npos;
    // As the connection stays open, the end has to be found by counting: the headers up to at,
    // four bytes of blank line and the length of the file. The first condition shields the sum,
    // which would overflow while at is still npos.
    while (at == std::string::npos || response.size() < at + 4 + file_.size()) {
      conn::IoResult r = co_await (*c)->Read(buf);
      response.append(buf.begin(), buf.begin() + static_cast<long>(r.n));
      if (r.err) break;
      at = response.find("\r\n\r\n");
    }
    // The flow is live while the stream stays open; the tunnel registers it from its threads.
    for (int i = 0; i < 50 && flows_of_user == 0; ++i) {
      flows_of_user = interop::LiveFlows(stats_, kJlsUser, constant::TCP);
      // The pause gives the tunnel's threads time between two looks. 50 rounds of 20 ms make about
      // one second before the count is accepted as zero.
      asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
      co_await pause.async_wait(asio::use_awaitable);
    }
    (*c)->Close();
    co_return at == std::string::npos ? response : response.substr(at + 4);
  }());
  EXPECT_EQ(body.size(), file_.size()) << body.substr(0, 200);
  EXPECT_TRUE(body == file_);
  // Exactly one is expected: zero means that the name was lost on its way from the layer to the
  // tunnel, more than one that the single stream was registered twice.
  EXPECT_EQ(flows_of_user, 1u) << "the connection's inbound user is not the JLS user";

  const std::string p = std::to_string(port);
  EXPECT_EQ(
      Curl("--cacert " + dir_.File("cert.pem") + " --resolve " + kSite + ":" + p + ":127.0.0.1",
           "https://" + std::string(kSite) + ":" + p + "/file.txt"),
      file_);
}

// --- kcptun ---------------------------------------------------------------------------------

struct KcptunCase {
  const char* crypt;
  const char* mode;
  int smuxver;
  bool nocomp;
};

// The rows pair the two smux versions with compression on and off, each combination once: 1 with,
// 2 without, 2 with, 1 without. The mode and the cipher change along with them, so four rows do in
// place of the full product.
const KcptunCase kKcptunPeerCases[] = {
    {"aes", "fast", 1, false},
    {"salsa20", "fast2", 2, true},
    {"twofish", "normal", 2, false},
    {"xor", "fast3", 1, true},
};

transport::kcptun::Config KcptunSettings(const KcptunCase& c) {
  transport::kcptun::Config k;
  // The same text is repeated in the argument lists of kcptun-client and kcptun-server and in the
  // JSON of KcptunAdapter, and the link works only while they agree.
  k.Key = "kcp-secret";
  k.Crypt = c.crypt;
  k.Mode = c.mode;
  k.SmuxVer = c.smuxver;
  k.NoComp = c.nocomp;
  return k;
}

TEST_F(PeerTest, SsLocalBehindKcptunClientDownloads) {
  if (nt::FindProgram("kcptun-client").empty()) GTEST_SKIP() << "kcptun-client not installed";
  for (const KcptunCase& c : kKcptunPeerCases) {
    SCOPED_TRACE(std::string(c.crypt) + " " + c.mode + " v" + std::to_string(c.smuxver) +
                 (c.nocomp ? " nocomp" : ""));
    const uint16_t server = ServeKcptun("aes-256-gcm", KcptunSettings(c));
    // The traffic runs from curl to ss-local on the socks port, from there to kcptun-client on the
    // relay port, and then as KCP over UDP to the listener. Hence ss-local is given the relay as
    // its server further down.
    const uint16_t relay = nt::FreePort(), socks = nt::FreePort();
    std::vector<std::string> argv = {"kcptun-client",
                                     "--localaddr",
                                     "127.0.0.1:" + std::to_string(relay),
                                     "--remoteaddr",
                                     "127.0.0.1:" + std::to_string(server),
                                     "--key",
                                     "kcp-secret",
                                     "--crypt",
                                     c.crypt,
                                     "--mode",
                                     c.mode,
                                     "--smuxver",
                                     std::to_string(c.smuxver),
                                     "--quiet"};
    // The option is a bare switch without a value, so it is left out when compression is wanted.
    if (c.nocomp) argv.push_back("--nocomp");
    nt::PeerProcess kcptun(argv, {.log_file = dir_.File("kcptun-client.log"), .env = {}});
    ASSERT_TRUE(kcptun.WaitListening(relay)) << dir_.Read("kcptun-client.log");
    nt::PeerProcess local({"ss-local", "-s", "127.0.0.1", "-p", std::to_string(relay), "-l",
                           std::to_string(socks), "-b", "127.0.0.1", "-k", kPassword, "-m",
                           "aes-256-gcm"});
    ASSERT_TRUE(local.WaitListening(socks));
    for (int round = 0; round < 2; ++round) {
      const std::string got = Curl("--socks5-hostname 127.0.0.1:" + std::to_string(socks), Url());
      EXPECT_TRUE(got == file_) << "download differs: " << got.substr(0, 200);
    }
  }
}

// The engine's Shadowsocks adapter with the kcptun plug-in: the file from nginx and a DNS
// answer from dnsmasq over UDP over TCP.
Task<std::string> KcptunAdapterRound(std::shared_ptr<constant::ProxyAdapter> ss, uint16_t web,
                                     uint16_t dns, const std::string& file) {
  auto metadata = std::make_shared<constant::Metadata>();
  metadata->NetWork = constant::TCP;
  metadata->DstIP = asio::ip::address_v4::loopback();
  metadata->DstPort = web;
  auto c = co_await ss->DialContext(context::Context::Background(), metadata);
  if (!c) co_return "dial: " + c.error().text();
  (*c)->SetDeadline(conn::Clock::now() + std::chrono::seconds(20));
  const std::string request = "GET /file.txt HTTP/1.0\r\nHost: localhost\r\n\r\n";
  auto w = co_await (*c)->Write(Bytes(request));
  if (w.err) co_return "write: " + w.err.text();
  std::string response;
  std::vector<uint8_t> buf(32 * 1024);
  for (;;) {
    auto r = co_await (*c)->Read(buf);
    response.append(reinterpret_cast<const char*>(buf.data()), r.n);
    if (r.err) break;
  }
  (*c)->Close();
  const size_t body = response.find("\r\n\r\n");
  // The contents decide whether the download worked, whatever error ended the loop above. A
  // response without the blank line is caught first, as npos + 4 would be a meaningless offset.
  if (body == std::string::npos || response.substr(body + 4) != file) {
    co_return "download differs: " + response.substr(0, 100);
  }
  auto udp = std::make_shared<constant::Metadata>();
  udp->NetWork = constant::UDP;
  udp->DstIP = asio::ip::address_v4::loopback();
  udp->DstPort = dns;
  auto pc = co_await ss->ListenPacketContext(context::Context::Background(), udp);
  if (!pc) co_return "listen packet: " + pc.error().text();
  // A query for kQueryName; the answer's last four bytes are its address.
  std::vector<uint8_t> q = {0x12, 0x34, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  std::string name = kQueryName;
  size_t start = 0;
  // Each label is written as its length and its letters: "through.ss.test" becomes 7 through, 2
  // ss, 4 test, 16 bytes in all. For the last label no dot is found and the end of the name is
  // used; start then lies one past the size, 16 against 15, and the loop ends.
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    q.push_back(static_cast<uint8_t>(dot - start));
    q.insert(q.end(), name.begin() + static_cast<ptrdiff_t>(start),
             name.begin() + static_cast<ptrdiff_t>(dot));
    start = dot + 1;
  }
  // The first zero closes the name, and the two pairs that follow are type 1 (an IPv4 address) and
  // class 1 (internet), high byte first. With the 12 bytes of the header the query is 12 + 16 + 5
  // = 33 bytes long.
  q.insert(q.end(), {0, 0, 1, 0, 1});
  auto qw = co_await (*pc)->WriteTo(q, Loopback(dns));
  if (qw.err) co_return "query: " + qw.err.text();
  (*pc)->SetReadDeadline(conn::Clock::now() + std::chrono::seconds(15));
  std::vector<uint8_t> answer(2048);
  auto r = co_await (*pc)->ReadFrom(answer);
  (*pc)->Close();
  if (r.err) co_return "answer: " + r.err.text();
  // The buffer is cut to the datagram's real length first, because the address is looked for at
  // its end.
  answer.resize(r.n);
  const std::vector<uint8_t> want = {10, 9, 8, 7};
  // With a single address record and nothing after it, the record's data is the tail of the
  // message. The length is tested first, since end() - 4 would otherwise lie before the start of a
  // shorter answer.
  if (answer.size() < 4 || !std::equal(want.begin(), want.end(), answer.end() - 4)) {
    co_return "answer differs";
  }
  co_return "";
}

std::shared_ptr<constant::ProxyAdapter> KcptunAdapter(uint16_t port, const std::string& cipher,
                                                      const KcptunCase& c) {
  adapter::outbound::RegisterProxyTypes();
  auto entry = common::structure::FromJSON(
      R"({"name":"ss-kcptun","type":"ss","server":"127.0.0.1","port":)" + std::to_string(port) +
      R"(,"cipher":")" + cipher + R"(","password":")" + kPassword +
      R"(","plugin":"kcptun","plugin-opts":{"key":"kcp-secret","crypt":")" + c.crypt +
      R"(","mode":")" + c.mode + R"(","smuxver":)" + std::to_string(c.smuxver) +
      (c.nocomp ? R"(,"nocomp":true}})" : "}}"));
  EXPECT_TRUE(entry.ok());
  // A function that returns a value can't use ASSERT, so a failure is recorded and nullptr
  // returned. The callers test for it before they use the adapter.
  if (!entry.ok()) return nullptr;
  auto proxy = adapter::ParseProxy(*entry);
  EXPECT_TRUE(proxy.ok()) << proxy.error().text();
  if (!proxy.ok()) return nullptr;
  return *proxy;
}

TEST_F(PeerTest, EngineKcptunClientThroughKcptunServerCarriesStreamsAndUdpOverTcp) {
  if (nt::FindProgram("kcptun-server").empty()) GTEST_SKIP() << "kcptun-server not installed";
  for (const KcptunCase& c : kKcptunPeerCases) {
    SCOPED_TRACE(std::string(c.crypt) + " " + c.mode);
    const uint16_t server = Serve("aes-128-gcm");
    const uint16_t kcp = nt::FreePort();
    std::vector<std::string> argv = {"kcptun-server",
                                     "--listen",
                                     "127.0.0.1:" + std::to_string(kcp),
                                     "--target",
                                     "127.0.0.1:" + std::to_string(server),
                                     "--key",
                                     "kcp-secret",
                                     "--crypt",
                                     c.crypt,
                                     "--mode",
                                     c.mode,
                                     "--smuxver",
                                     std::to_string(c.smuxver),
                                     "--quiet"};
    if (c.nocomp) argv.push_back("--nocomp");
    nt::PeerProcess kcptun(argv, {.log_file = dir_.File("kcptun-server.log"), .env = {}});
    // The server's own port is UDP, so a check for a listening TCP port, as done for
    // kcptun-client, does not apply and only the start of the process is tested. Packets sent
    // before its socket is ready are repeated by KCP.
    ASSERT_TRUE(kcptun.Started());
    auto ss = KcptunAdapter(kcp, "aes-128-gcm", c);
    ASSERT_TRUE(ss);
    asio::io_context client;
    EXPECT_EQ(conn::RunTask(client,
                            [&]() -> Task<std::string> {
                              std::string result =
                                  co_await KcptunAdapterRound(ss, nginx_->Port(), dns_port_, file_);
                              // The adapter is closed inside the task because it is declared
                              // before the client's io_context and so outlives it. After RunTask
                              // has returned, work started by the close would find no loop to run
                              // it.
                              ss->Close();
                              co_return result;
                            }()),
              "")
        << dir_.Read("kcptun-server.log");
  }
}

// Engine to engine: the ciphers only the engine speaks too.
TEST_F(PeerTest, EngineKcptunClientIntoKcpTunOption) {
  for (const KcptunCase& c :
       {KcptunCase{"null", "fast", 2, false}, KcptunCase{"aes-128-gcm", "fast3", 1, true},
        KcptunCase{"aes", "normal", 2, false}}) {
    SCOPED_TRACE(c.crypt);
    const uint16_t server = ServeKcptun("chacha20-ietf-poly1305", KcptunSettings(c));
    // The adapter is pointed at the listener's own UDP port, with no helper process between them.
    // The listener therefore has to undo the KCP layer and the Shadowsocks layer itself, for the
    // stream and for the datagrams carried over one.
    auto ss = KcptunAdapter(server, "chacha20-ietf-poly1305", c);
    ASSERT_TRUE(ss);
    asio::io_context client;
    EXPECT_EQ(conn::RunTask(client,
                            [&]() -> Task<std::string> {
                              std::string result =
                                  co_await KcptunAdapterRound(ss, nginx_->Port(), dns_port_, file_);
                              ss->Close();
                              co_return result;
                            }()),
              "");
  }
}

}  // namespace
}  // namespace tarsel::listener::shadowsocks

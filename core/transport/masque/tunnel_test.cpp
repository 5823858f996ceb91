// Both tunnel forms against the test server on loopback: the request each form sends, packets
// both ways with the hop count taken down and bad packets dropped without ending the tunnel,
// and the set-up failures (a status other than 200, a template with variables, an endless
// capsule).
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/conn/errors.h"
#include "common/net/conn/run_for_test.h"
#include "common/net/conn/tcp_conn.h"
#include "common/net/conn/udp_conn.h"
#include "component/tls/client.h"
#include "support/connect_ip/connect_ip_server.h"
#include "transport/masque/capsule.h"
#include "transport/masque/client_tls.h"
#include "transport/masque/ip_packet.h"
#include "transport/masque/tunnel_h2.h"
#include "transport/masque/tunnel_h3.h"

namespace tarsel::transport::masque {
namespace {

namespace asio = boost::asio;
using nerovik::testing::ConnectIpServer;
using nerovik::testing::ConnectIpServerOptions;

// HTTP/2 bare (the test's client brings no TLS) or over TLS, as the adapter speaks it.
enum class Form { kH3, kH2, kH2OverTls };

// A UDP packet from 10.0.0.2 to 10.0.0.1 with a valid header checksum.
std::vector<uint8_t> TunnelTestPacket(uint8_t ttl, uint8_t payload) {
  // 20 bytes of IPv4 header, 8 of UDP header and 1 of payload make 29. The UDP header stays zero,
  // since the tests look only at the IP header and the payload byte at index 28.
  std::vector<uint8_t> p(29, 0);
  p[0] = 0x45;
  p[3] = static_cast<uint8_t>(p.size());
  p[8] = ttl;
  p[9] = 17;
  const uint8_t addresses[] = {10, 0, 0, 2, 10, 0, 0, 1};
  std::copy(std::begin(addresses), std::end(addresses), p.begin() + 12);
  // The checksum field must still be zero here. With TTL 64 the header's 16-bit words add up to
  // 0x9931, so the checksum is the complement, 0x66ce, stored high byte first. With TTL 63 it
  // would be 0x67ce, which is why the tunnel has to renew it after taking the hop count down.
  const uint16_t sum = InternetChecksum(std::span<const uint8_t>(p).first(20));
  p[10] = static_cast<uint8_t>(sum >> 8);
  p[11] = static_cast<uint8_t>(sum);
  p[28] = payload;
  return p;
}

// Dials the server in the given form and runs the matching set-up call. Failures of the TLS or
// QUIC handshake come back unchanged, so only errors from the set-up call itself carry the "failed
// to dial connect-ip" texts that the tests compare.
nc::Task<Result<std::shared_ptr<IpConn>>> Open(Form form, const ConnectIpServer& server,
                                               std::string uri_template) {
  auto ex = co_await asio::this_coro::executor;
  const auto deadline = nc::Clock::now() + std::chrono::seconds(10);
  if (form != Form::kH3) {
    asio::ip::tcp::socket socket(ex);
    const asio::ip::tcp::endpoint to(asio::ip::address_v4::loopback(), server.H2Port());
    co_await socket.async_connect(to, asio::use_awaitable);
    nc::ConnPtr conn = std::make_shared<nc::TcpConn>(std::move(socket));
    if (form == Form::kH2OverTls) {
      std::shared_ptr<EVP_PKEY> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
      auto config = PrepareTlsConfig(key, key, "masque.test", true);
      if (!config) co_return config.error();
      (*config)->NextProtos = {"h2"};
      auto tls = component::tls::Client(conn, *config);
      if (!tls) co_return tls.error();
      // Under TLS 1.3 the client's handshake is done before the server has judged its certificate.
      // A refusal is therefore not expected here but at the first read, inside ConnectTunnelH2,
      // where it becomes ErrLoginFailed.
      if (Error err = co_await (*tls)->HandshakeContext(nullptr)) co_return err;
      conn = *tls;
    }
    auto tunnel = co_await ConnectTunnelH2(conn, uri_template, deadline);
    co_return tunnel;
  }
  auto tls = std::make_shared<component::ca::TLSConfig>();
  tls->ServerName = "masque.test";
  tls->NextProtos = {"h3"};
  tls->InsecureSkipVerify = true;
  // Port 0 lets the system pick a free local port, so that tests running side by side do not
  // collide.
  asio::ip::udp::socket socket(ex, {asio::ip::address_v4::loopback(), 0});
  auto quic = co_await quic::QuicConn::Dial(
      std::make_shared<nc::UdpConn>(std::move(socket)),
      nc::Addr::Udp(asio::ip::address_v4::loopback(), server.H3Port()), TunnelQuicConfig(), tls,
      deadline);
  if (!quic) co_return quic.error();
  auto tunnel = co_await ConnectTunnel(*quic, uri_template, deadline);
  co_return tunnel;
}

std::string FieldOf(const ConnectIpServer::Fields& fields, const std::string& name) {
  for (const auto& [n, v] : fields)
    if (n == name) return v;
  return "<none>";
}

TEST(Tunnel, PacketsTravelBothWaysAndBadOnesAreDropped) {
  struct Case {
    const char* name;
    Form form;
    ConnectIpServer::Fields request;  // fields the server must have seen
  };
  // The two forms name the target differently: HTTP/3 sends scheme, path and a bare authority,
  // while HTTP/2 sends a plain CONNECT whose authority carries the port and which has no path.
  const Case cases[] = {
      {"h3",
       Form::kH3,
       {{":method", "CONNECT"},
        {":protocol", "cf-connect-ip"},
        {":scheme", "https"},
        {":authority", "masque.test"},
        {":path", "/"},
        {"capsule-protocol", "?1"},
        {"user-agent", "<none>"},
        {"accept-encoding", "<none>"}}},
      {"h2",
       Form::kH2,
       {{":method", "CONNECT"},
        {":authority", "masque.test:443"},
        {":path", "<none>"},
        {"cf-connect-proto", "cf-connect-ip"},
        {"pq-enabled", "false"},
        {"user-agent", "<none>"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectIpServer server(ConnectIpServerOptions{});
    asio::io_context ioc;
    // Results leave the coroutine in this struct and are checked outside it, because a gtest
    // ASSERT_ contains a plain `return`, which a coroutine does not allow.
    struct Outcome {
      Error err;
      std::vector<uint8_t> read;
      Error after_close;
    };
    // The lambda is a temporary that the coroutine keeps using through its captures. It lives to
    // the end of this full expression, so the coroutine has to be run to its end inside the same
    // expression, as RunTask does here. Creating the task in one statement and running it in the
    // next would leave the captures dangling.
    Outcome out = nc::RunTask(ioc, [&]() -> nc::Task<Outcome> {
      Outcome o;
      auto tunnel = co_await Open(c.form, server, "https://masque.test");
      if (!tunnel) {
        o.err = tunnel.error();
        co_return o;
      }
      // Expiring here: dropped, yet the write succeeds.
      auto expiring = TunnelTestPacket(1, 'x');
      if (Error err = co_await (*tunnel)->WritePacket(expiring)) o.err = err;
      auto good = TunnelTestPacket(64, 'a');
      if (Error err = co_await (*tunnel)->WritePacket(good)) o.err = err;
      // A cut-short packet first (and, over HTTP/2, a capsule of another type): the tunnel
      // skips both and hands out the good one.
      std::vector<uint8_t> cut(10, 0);
      // Marks the packet as IPv4 with a 20-byte header, though only 10 bytes are there, so the
      // length is what makes it bad and not the version.
      cut[0] = 0x45;
      server.Send(cut);
      if (c.form == Form::kH2) {
        std::vector<uint8_t> other;
        AppendCapsule(other, 0x01, std::vector<uint8_t>{1, 2, 3});
        server.SendStreamBytes(other);
      }
      // TTL 9 is expected back as 9: the hop count is taken down on the way out only, and an
      // incoming packet is handed over unchanged.
      server.Send(TunnelTestPacket(9, 'b'));
      auto read = co_await (*tunnel)->ReadPacket();
      if (read) {
        o.read = *read;
      } else {
        o.err = read.error();
      }
      co_await (*tunnel)->Close();
      // Reading after Close() must return at once with kClosed itself, not an error that wraps it,
      // which is why the check below uses equality.
      auto closed = co_await (*tunnel)->ReadPacket();
      o.after_close = closed ? Error{} : closed.error();
      co_return o;
    }());
    ASSERT_FALSE(out.err) << out.err.text();
    EXPECT_EQ(out.read, TunnelTestPacket(9, 'b'));
    EXPECT_EQ(out.after_close, nc::kClosed) << out.after_close.text();
    // The client's write returning does not mean that the server has the packet yet, so wait for
    // it before looking at the list.
    ASSERT_TRUE(server.WaitPackets(1, std::chrono::seconds(5)));
    const auto packets = server.Packets();
    ASSERT_EQ(packets.size(), 1u) << "the expiring packet went out";
    ASSERT_EQ(packets[0].size(), 29u);
    EXPECT_EQ(packets[0][8], 63) << "TTL";
    // Summing a header together with its own checksum gives 0 when the checksum is right, so this
    // shows that it was renewed after the TTL went from 64 to 63.
    EXPECT_EQ(InternetChecksum(std::span<const uint8_t>(packets[0]).first(20)), 0);
    EXPECT_EQ(packets[0][28], 'a');
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    for (const auto& [name, value] : c.request)
      EXPECT_EQ(FieldOf(requests[0], name), value) << name;
    // Only the HTTP/3 set-up sends settings of its own and a route capsule. The HTTP/2 form writes
    // nothing but packets, so it has nothing to check here.
    if (c.form == Form::kH3) {
      auto settings = server.ClientSettings();
      ASSERT_TRUE(settings.has_value());
      EXPECT_EQ((*settings)[0x33], 1u);
      EXPECT_EQ((*settings)[kConnectIpSetting], 1u);
      const auto capsules = server.Capsules();
      ASSERT_EQ(capsules.size(), 1u);
      EXPECT_EQ(capsules[0].type, kRouteAdvertisementCapsule);
      EXPECT_EQ(capsules[0].value, RouteEverything());
    }
  }
}

// The tunnel's user hands packets over in batches each way: every good packet of a batch
// arrives, in order, and a bad one in the middle costs only itself.
TEST(Tunnel, BatchesKeepTheirOrderAndLoseOnlyTheirBadPackets) {
  for (const Form form : {Form::kH3, Form::kH2}) {
    SCOPED_TRACE(form == Form::kH3 ? "h3" : "h2");
    ConnectIpServer server(ConnectIpServerOptions{});
    asio::io_context ioc;
    struct Outcome {
      Error err;
      std::vector<std::vector<uint8_t>> read;
    };
    Outcome out = nc::RunTask(ioc, [&]() -> nc::Task<Outcome> {
      Outcome o;
      auto tunnel = co_await Open(form, server, "https://masque.test");
      if (!tunnel) {
        o.err = tunnel.error();
        co_return o;
      }
      // Covers both sides of the hop limit: TTL 1 cannot be taken down any further and is dropped,
      // while TTL 2 is the lowest that still leaves, as 1. The bad packet sits in the middle so
      // that a batch which stopped at it would lose 'b' and 'c'.
      std::vector<std::vector<uint8_t>> sent = {TunnelTestPacket(64, 'a'), TunnelTestPacket(1, 'x'),
                                                TunnelTestPacket(64, 'b'),
                                                TunnelTestPacket(2, 'c')};
      // The spans point into `sent`, and the tunnel changes the headers in place, so `sent` must
      // outlive the write and its packets no longer hold their first TTL afterwards.
      const std::vector<std::span<uint8_t>> batch(sent.begin(), sent.end());
      if (Error err = co_await (*tunnel)->WritePackets(batch)) o.err = err;
      std::vector<uint8_t> cut(10, 0);
      cut[0] = 0x45;
      server.Send(TunnelTestPacket(9, '1'));
      server.Send(cut);
      if (form == Form::kH2) {
        std::vector<uint8_t> other;
        AppendCapsule(other, 0x01, std::vector<uint8_t>{1, 2, 3});
        server.SendStreamBytes(other);
      }
      server.Send(TunnelTestPacket(9, '2'));
      server.Send(TunnelTestPacket(9, '3'));
      // As the tunnel's user reads: one wait, then whatever has come.
      while (o.read.size() < 3) {
        // How many packets one wait brings depends on timing, so the test counts packets and not
        // calls. An error ends the loop, otherwise a closed tunnel would be read for ever.
        auto read = co_await (*tunnel)->ReadPacket();
        if (!read) {
          o.err = read.error();
          break;
        }
        o.read.push_back(std::move(*read));
        while (auto more = (*tunnel)->TakeArrivedPacket())
          o.read.push_back(std::move(*more));
      }
      co_await (*tunnel)->Close();
      co_return o;
    }());
    ASSERT_FALSE(out.err) << out.err.text();
    const std::vector<std::vector<uint8_t>> expected_read = {
        TunnelTestPacket(9, '1'), TunnelTestPacket(9, '2'), TunnelTestPacket(9, '3')};
    EXPECT_EQ(out.read, expected_read);
    ASSERT_TRUE(server.WaitPackets(3, std::chrono::seconds(5)));
    const auto packets = server.Packets();
    ASSERT_EQ(packets.size(), 3u) << "the expiring packet went out";
    // TTL and payload of each packet in sending order: 64 became 63 twice, 2 became 1, and 'x' is
    // missing.
    const std::pair<uint8_t, uint8_t> expected_sent[] = {{63, 'a'}, {63, 'b'}, {1, 'c'}};
    for (size_t i = 0; i < 3; ++i) {
      ASSERT_EQ(packets[i].size(), 29u);
      EXPECT_EQ(packets[i][8], expected_sent[i].first) << "TTL of packet " << i;
      EXPECT_EQ(packets[i][28], expected_sent[i].second) << "packet " << i;
      EXPECT_EQ(InternetChecksum(std::span<const uint8_t>(packets[i]).first(20)), 0);
    }
  }
}

// Each row compares the whole error text, since the prefix shows which step failed. A 204 is a
// success status but no tunnel, and both forms report it with the same words; for a 403 the HTTP/2
// form adds "over HTTP/2".
TEST(Tunnel, SetUpFailuresReportTheirCause) {
  struct Case {
    const char* name;
    Form form;
    int status;
    std::string uri_template;
    std::string error;
  };
  // The server would answer these rows with 200, so the failure can only come from the client,
  // which refuses a template with variables before it sends a request.
  const std::string variables = "https://masque.test/ip/{target}/{ipproto}/";
  const Case cases[] = {
      {"h3 204", Form::kH3, 204, "https://masque.test", "failed to dial connect-ip: 204"},
      {"h2 204", Form::kH2, 204, "https://masque.test", "failed to dial connect-ip: 204"},
      {"h3 403", Form::kH3, 403, "https://masque.test",
       "failed to dial connect-ip: connect-ip: server responded with 403"},
      {"h2 403", Form::kH2, 403, "https://masque.test",
       "failed to dial connect-ip over HTTP/2: connect-ip: server responded with 403"},
      {"h3 variables", Form::kH3, 200, variables,
       "failed to dial connect-ip: connect-ip: IP flow forwarding not supported"},
      {"h2 variables", Form::kH2, 200, variables,
       "failed to dial connect-ip over HTTP/2: connect-ip: IP flow forwarding not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectIpServerOptions options;
    options.status = c.status;
    ConnectIpServer server(options);
    asio::io_context ioc;
    auto err = nc::RunTask(ioc, [&]() -> nc::Task<Error> {
      auto tunnel = co_await Open(c.form, server, c.uri_template);
      if (tunnel) {
        // A tunnel that opens against expectation is closed and gives an empty error, which
        // matches none of the expected texts.
        co_await (*tunnel)->Close();
        co_return Error{};
      }
      co_return tunnel.error();
    }());
    EXPECT_EQ(err.text(), c.error);
  }
}

// Checks that the login error is given for the access denied alert and nothing near it: another
// alert, 42, must not count, nor an application close that carries the same number, 0x100 + 49 =
// 305.
TEST(Tunnel, RefusedLoginIsToldByTheAccessDeniedAlertAlone) {
  struct Case {
    const char* name;
    Form form;
    uint64_t code;  // HTTP/3: the QUIC close code; HTTP/2: the TLS alert
    bool application;
    bool login_failed;
    const char* other_error;  // the start of the error when the login is not refused
  };
  const Case cases[] = {
      {"h3 TLS alert 49, access denied", Form::kH3, 0x100 + 49, false, true, ""},
      {"h3 TLS alert 42, bad certificate", Form::kH3, 0x100 + 42, false, false,
       "failed to dial connect-ip: "},
      {"h3 application close with the same number", Form::kH3, 0x100 + 49, true, false,
       "failed to dial connect-ip: "},
      {"h2 TLS alert 49, access denied", Form::kH2OverTls, 49, false, true, ""},
      {"h2 TLS alert 42, bad certificate", Form::kH2OverTls, 42, false, false,
       "failed to dial connect-ip over HTTP/2: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectIpServerOptions options;
    // Over HTTP/3 the refusal is a QUIC close code and may be sent as an application close. Over
    // HTTP/2 it is a bare TLS alert, so the server has to speak TLS and `application` plays no
    // part.
    if (c.form == Form::kH3) {
      options.refuse_code = c.code;
      options.refuse_as_application = c.application;
    } else {
      options.h2_tls = true;
      options.h2_refuse_alert = static_cast<uint8_t>(c.code);
    }
    ConnectIpServer server(options);
    asio::io_context ioc;
    auto err = nc::RunTask(ioc, [&]() -> nc::Task<Error> {
      auto tunnel = co_await Open(c.form, server, "https://masque.test");
      if (tunnel) {
        co_await (*tunnel)->Close();
        // An error of its own, so that a tunnel that opened fails the row either way: it is not
        // ErrLoginFailed and does not start with the expected prefix.
        co_return Error::New("tunnel opened");
      }
      co_return tunnel.error();
    }());
    EXPECT_EQ(err == ErrLoginFailed, c.login_failed) << err.text();
    if (!c.login_failed) {
      // rfind with position 0 can match only at the start, which makes this a prefix check. The
      // rest of the text comes from the layers below and is left open.
      EXPECT_EQ(err.text().rfind(c.other_error, 0), 0u) << err.text();
    }
  }
}

// A tunnel the server ended reports the closed-connection error both ways, so its user stops
// instead of trying again.
TEST(Tunnel, EndedByTheServerReadsAndWritesAsClosed) {
  for (const Form form : {Form::kH3, Form::kH2}) {
    SCOPED_TRACE(form == Form::kH3 ? "h3" : "h2");
    ConnectIpServer server(ConnectIpServerOptions{});
    asio::io_context ioc;
    struct Outcome {
      Error open;
      Error read;
      Error write;
    };
    Outcome out = nc::RunTask(ioc, [&]() -> nc::Task<Outcome> {
      Outcome o;
      auto tunnel = co_await Open(form, server, "https://masque.test");
      if (!tunnel) {
        o.open = tunnel.error();
        co_return o;
      }
      server.CloseTunnel();
      // This wait also lets the server's end reach the client. Over HTTP/2 the failed read closes
      // the tunnel, so the next write sees the flag; over HTTP/3 a read does not close, and the
      // write has to find that the session has ended.
      auto read = co_await (*tunnel)->ReadPacket();
      o.read = read ? Error::New("read a packet") : read.error();
      // The first write may still leave before the end is known; by the third it is.
      for (int i = 0; i < 3 && !o.write; ++i) {
        // A new packet for each try, since writing changes it in place: one packet reused would go
        // out with TTL 63, then 62.
        auto packet = TunnelTestPacket(64, 'w');
        o.write = co_await (*tunnel)->WritePacket(packet);
      }
      co_await (*tunnel)->Close();
      co_return o;
    }());
    ASSERT_FALSE(out.open) << out.open.text();
    // Over HTTP/2 a stream that ended cleanly gives kEOF as it is, while a reset wraps kClosed.
    // HTTP/3 gives kClosed in both cases.
    EXPECT_TRUE(Is(out.read, nc::kClosed) || Is(out.read, nc::kEOF)) << out.read.text();
    EXPECT_TRUE(Is(out.write, nc::kClosed)) << out.write.text();
  }
}

// The capsule's length is an eight-byte variable-length integer: the top two bits of 0xc0 give its
// size, and the rest reads 0x40000000, or 1 GiB. No content follows, so a reader that waited for
// it would hang here; the test passes only if the length alone ends the tunnel.
TEST(Tunnel, EndlessCapsuleEndsTheTunnelBeforeItIsKept) {
  // Over HTTP/2 the capsules carry the packets, so the reader reports the refusal; over
  // HTTP/3 packets come as datagrams and a task of its own reads the stream, so the tunnel
  // just ends.
  struct Case {
    const char* name;
    Form form;
    const Error* error;
  };
  const Case cases[] = {
      {"h2", Form::kH2, &ErrCapsuleTooLong},
      {"h3", Form::kH3, &nc::kClosed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectIpServer server(ConnectIpServerOptions{});
    asio::io_context ioc;
    auto err = nc::RunTask(ioc, [&]() -> nc::Task<Error> {
      auto tunnel = co_await Open(c.form, server, "https://masque.test");
      if (!tunnel) co_return tunnel.error();
      // A DATAGRAM capsule announcing 1 GiB, of which only the head comes.
      server.SendStreamBytes({0x00, 0xc0, 0, 0, 0, 0x40, 0, 0, 0});
      // Over HTTP/3 this read waits for a datagram that never comes. It returns because the task
      // reading the stream calls Close(), which sets the flag and cancels the stream.
      auto read = co_await (*tunnel)->ReadPacket();
      co_await (*tunnel)->Close();
      co_return read ? Error::New("read a packet") : read.error();
    }());
    EXPECT_TRUE(Is(err, *c.error)) << err.text();
  }
}

}  // namespace
}  // namespace tarsel::transport::masque

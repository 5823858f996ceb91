// Own Hysteria2 client against own server over loopback UDP, plain and with Salamander: a TCP
// request carries bytes both ways, a UDP packet larger than one datagram crosses in fragments
// and comes back, a wrong password gets the masquerade's answer, a wrong Salamander key never
// connects.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/conn/run_for_test.h"
#include "common/net/conn/udp_conn.h"
#include "transport/hysteria2/client.h"
#include "transport/hysteria2/frame.h"
#include "transport/hysteria2/server.h"
#include "transport/quic/connection_pair_for_test.h"
#include "transport/quic/stream_conn.h"

namespace tarsel::transport::hysteria2 {
namespace {

namespace asio = boost::asio;

std::shared_ptr<nc::UdpConn> Hy2TestSocket(nc::Executor ex) {
  asio::ip::udp::socket socket(ex, {asio::ip::address_v4::loopback(), 0});
  return std::make_shared<nc::UdpConn>(std::move(socket));
}

nc::Task<std::string> Hy2ReadToEnd(nc::Conn& c) {
  std::string out;
  uint8_t buf[4096];
  for (;;) {
    nc::IoResult r = co_await c.Read(buf);
    out.append(reinterpret_cast<char*>(buf), r.n);
    if (r.err) co_return out;
  }
}

// What the server's handlers saw.
struct Seen {
  std::vector<std::string> tcp_addresses;
  std::vector<std::string> users;
};

std::shared_ptr<Server> StartHy2Server(nc::Executor ex, const std::string& salamander, Seen& seen,
                                       uint16_t* port) {
  auto pc = Hy2TestSocket(ex);
  *port = pc->LocalAddr().Port();
  ServerConfig config;
  config.tls = {quic::TestCredential(), {}};
  config.salamander = salamander;
  config.users = {{"secret", "alice"}};
  config.masquerade = [](HttpRequest req) -> nc::Task<HttpAnswer> {
    co_return HttpAnswer{200, {{"content-type", "text/plain"}}, "masquerade " + req.path};
  };
  // TCP: answers with the request reversed.
  config.on_tcp = [ex, &seen](nc::ConnPtr s, std::string address, std::string user) {
    seen.tcp_addresses.push_back(address);
    seen.users.push_back(user);
    asio::co_spawn(
        ex,
        [s]() -> nc::Task<void> {
          std::string got = co_await Hy2ReadToEnd(*s);
          std::string back(got.rbegin(), got.rend());
          (void)co_await s->Write(nc::Bytes(back));
          s->Close();
        },
        asio::detached);
  };
  // UDP: every packet goes back to where it was addressed, from there.
  config.on_udp = [ex](nc::PacketConnPtr pc, nc::Addr, std::string) {
    asio::co_spawn(
        ex,
        [pc]() -> nc::Task<void> {
          std::vector<uint8_t> buf(65536);
          for (;;) {
            nc::ReadFromResult r = co_await pc->ReadFrom(buf);
            if (r.err) break;
            (void)co_await pc->WriteTo(std::span<const uint8_t>(buf.data(), r.n), r.addr);
          }
        },
        asio::detached);
  };
  return Server::Listen(pc, std::move(config));
}

std::shared_ptr<Client> NewHy2Client(uint16_t port, const std::string& password,
                                     const std::string& salamander) {
  ClientConfig config;
  config.dial = [port]() -> nc::Task<Result<PacketDial>> {
    auto ex = co_await asio::this_coro::executor;
    co_return PacketDial{Hy2TestSocket(ex), nc::Addr::Udp(asio::ip::address_v4::loopback(), port)};
  };
  auto tls = std::make_shared<component::ca::TLSConfig>();
  tls->ServerName = "hysteria.test";
  tls->InsecureSkipVerify = true;
  config.tls = tls;
  config.password = password;
  config.salamander = salamander;
  config.handshake_timeout = std::chrono::seconds(2);
  return std::make_shared<Client>(std::move(config));
}

class Hysteria2OverLoopback : public ::testing::TestWithParam<const char*> {};

TEST_P(Hysteria2OverLoopback, CarriesTcpAndFragmentedUdp) {
  asio::io_context ioc;
  Seen seen;
  struct Got {
    Error tcp;
    std::string tcp_answer;
    Error udp;
    std::vector<uint8_t> udp_answer;
    std::string udp_from;
  };
  std::vector<uint8_t> packet(3000);
  for (size_t i = 0; i < packet.size(); ++i)
    packet[i] = static_cast<uint8_t>(i * 13 + 1);
  Got g = nc::RunTask(ioc, [&]() -> nc::Task<Got> {
    Got g;
    auto ex = co_await asio::this_coro::executor;
    uint16_t port = 0;
    auto server = StartHy2Server(ex, GetParam(), seen, &port);
    auto client = NewHy2Client(port, "secret", GetParam());
    auto stream = co_await client->DialTcp("example.com:80");
    if (stream) {
      (void)co_await (*stream)->Write(nc::Bytes("hello hysteria"));
      (*stream)->CloseWrite();
      g.tcp_answer = co_await Hy2ReadToEnd(**stream);
    } else {
      g.tcp = stream.error();
    }
    auto pc = co_await client->ListenUdp();
    if (pc) {
      const auto to = nc::Addr::Udp(asio::ip::make_address("192.0.2.7"), 53);
      (void)co_await (*pc)->WriteTo(packet, to);
      (*pc)->SetReadDeadline(nc::Clock::now() + std::chrono::seconds(5));
      std::vector<uint8_t> buf(65536);
      nc::ReadFromResult r = co_await (*pc)->ReadFrom(buf);
      g.udp = r.err;
      g.udp_answer.assign(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.n));
      g.udp_from = r.addr.String();
      (*pc)->Close();
    } else {
      g.udp = pc.error();
    }
    client->Close("done");
    co_await server->Close();
    co_return g;
  }());
  ASSERT_FALSE(g.tcp) << g.tcp.text();
  EXPECT_EQ(g.tcp_answer, "airetsyh olleh");
  EXPECT_EQ(seen.tcp_addresses, std::vector<std::string>{"example.com:80"});
  EXPECT_EQ(seen.users, std::vector<std::string>{"alice"});
  ASSERT_FALSE(g.udp) << g.udp.text();
  EXPECT_EQ(g.udp_answer, packet);
  EXPECT_EQ(g.udp_from, "192.0.2.7:53");
}

TEST_P(Hysteria2OverLoopback, WrongPasswordGetsTheMasqueradeAnswer) {
  asio::io_context ioc;
  Seen seen;
  Error err = nc::RunTask(ioc, [&]() -> nc::Task<Error> {
    auto ex = co_await asio::this_coro::executor;
    uint16_t port = 0;
    auto server = StartHy2Server(ex, GetParam(), seen, &port);
    auto client = NewHy2Client(port, "guess", GetParam());
    auto stream = co_await client->DialTcp("example.com:80");
    client->Close("");
    co_await server->Close();
    co_return stream ? Error{} : stream.error();
  }());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "hysteria2: authentication failed, status 200");
  EXPECT_TRUE(seen.tcp_addresses.empty());
}

INSTANTIATE_TEST_SUITE_P(Obfuscation, Hysteria2OverLoopback,
                         ::testing::Values("", "salamander-key"), [](const auto& info) {
                           return std::string(*info.param ? "Salamander" : "Plain");
                         });

// A client that skips authentication gets its TCP request stream reset, and nothing reaches
// the server's handler.
TEST(Hysteria2Server, RejectsTcpRequestsBeforeAuthentication) {
  asio::io_context ioc;
  Seen seen;
  Error err = nc::RunTask(ioc, [&]() -> nc::Task<Error> {
    auto ex = co_await asio::this_coro::executor;
    uint16_t port = 0;
    auto server = StartHy2Server(ex, "", seen, &port);
    auto tls = std::make_shared<component::ca::TLSConfig>();
    tls->NextProtos = {"h3"};
    tls->InsecureSkipVerify = true;
    quic::ConnectionConfig qc;
    qc.max_datagram_frame_size = 1500;
    auto conn = co_await quic::QuicConn::Dial(Hy2TestSocket(ex),
                                              nc::Addr::Udp(asio::ip::address_v4::loopback(), port),
                                              qc, tls, nc::Clock::now() + std::chrono::seconds(5));
    if (!conn) co_return conn.error();
    auto streams = quic::QuicStreams::New(*conn);
    auto s = co_await streams->Open(true);
    const auto request = EncodeTcpRequest("example.com:80", "");
    (void)co_await (*s)->Write(request);
    (*s)->SetReadDeadline(nc::Clock::now() + std::chrono::seconds(5));
    Error read = co_await ReadTcpResponse(**s);
    co_await streams->Close(0, "");
    co_await server->Close();
    co_return read;
  }());
  ASSERT_TRUE(err);
  EXPECT_NE(err.text().find("reset by peer (code 267)"), std::string::npos) << err.text();
  EXPECT_TRUE(seen.tcp_addresses.empty());
}

// Before authentication anyone may talk HTTP/3, but a request stream may not carry more than
// the server keeps: one that goes on (here one large frame of an unknown type, which HTTP/3
// skips) is reset with "excessive load".
TEST(Hysteria2Server, ResetsAnOversizedRequestStream) {
  asio::io_context ioc;
  Seen seen;
  Error err = nc::RunTask(ioc, [&]() -> nc::Task<Error> {
    auto ex = co_await asio::this_coro::executor;
    uint16_t port = 0;
    auto server = StartHy2Server(ex, "", seen, &port);
    auto tls = std::make_shared<component::ca::TLSConfig>();
    tls->NextProtos = {"h3"};
    tls->InsecureSkipVerify = true;
    const quic::ConnectionConfig config;
    auto conn = co_await quic::QuicConn::Dial(
        Hy2TestSocket(ex), nc::Addr::Udp(asio::ip::address_v4::loopback(), port), config, tls,
        nc::Clock::now() + std::chrono::seconds(5));
    if (!conn) co_return conn.error();
    auto streams = quic::QuicStreams::New(*conn);
    auto s = co_await streams->Open(true);
    std::vector<uint8_t> frame{0x21, 0x80, 0x02, 0x00, 0x00};  // type 0x21, 131072 bytes
    frame.resize(frame.size() + (128 << 10), 'x');
    (void)co_await (*s)->Write(frame);
    (*s)->SetReadDeadline(nc::Clock::now() + std::chrono::seconds(5));
    uint8_t b[16];
    nc::IoResult r = co_await (*s)->Read(b);
    co_await streams->Close(0, "");
    co_await server->Close();
    co_return r.err;
  }());
  ASSERT_TRUE(err);
  EXPECT_NE(err.text().find("reset by peer (code 263)"), std::string::npos) << err.text();
}

TEST(Hysteria2Salamander, WrongKeyNeverConnects) {
  asio::io_context ioc;
  Seen seen;
  Error err = nc::RunTask(ioc, [&]() -> nc::Task<Error> {
    auto ex = co_await asio::this_coro::executor;
    uint16_t port = 0;
    auto server = StartHy2Server(ex, "right", seen, &port);
    auto client = NewHy2Client(port, "secret", "wrong");
    auto stream = co_await client->DialTcp("example.com:80");
    co_await server->Close();
    co_return stream ? Error{} : stream.error();
  }());
  EXPECT_TRUE(err);
}

// Counts the datagrams a socket reads.
class CountingPacketConn final : public nc::PacketConn {
 public:
  explicit CountingPacketConn(nc::PacketConnPtr inner) : inner_(std::move(inner)) {}
  nc::Executor get_executor() override { return inner_->get_executor(); }
  nc::Task<nc::ReadFromResult> ReadFrom(std::span<uint8_t> p) override {
    auto r = co_await inner_->ReadFrom(p);
    if (!r.err) ++reads;
    co_return r;
  }
  nc::Task<nc::PacketRead> WaitReadFrom() override {
    auto r = co_await inner_->WaitReadFrom();
    if (!r.err) ++reads;
    co_return r;
  }
  nc::Task<nc::IoResult> WriteTo(std::span<const uint8_t> p, const nc::Addr& a) override {
    return inner_->WriteTo(p, a);
  }
  Error Close() override { return inner_->Close(); }
  nc::Addr LocalAddr() override { return inner_->LocalAddr(); }
  Error SetReadDeadline(nc::Deadline t) override { return inner_->SetReadDeadline(t); }
  Error SetWriteDeadline(nc::Deadline t) override { return inner_->SetWriteDeadline(t); }
  size_t reads = 0;

 private:
  nc::PacketConnPtr inner_;
};

// The client hops over four server sockets every 40-80 ms during a 6 MB download; the
// connection follows it and every byte arrives.
TEST(Hysteria2PortHopping, DownloadSurvivesHopsOverFourSockets) {
  asio::io_context ioc;
  std::string body(6 << 20, '\0');
  for (size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<char>((i * 31 + i / 1021) & 0xff);
  std::vector<std::shared_ptr<CountingPacketConn>> sockets;
  struct Got {
    std::string downloaded;
    Error err;
  };
  Got g = nc::RunTask(ioc, [&]() -> nc::Task<Got> {
    Got g;
    auto ex = co_await asio::this_coro::executor;
    std::vector<nc::PacketConnPtr> pcs;
    std::vector<uint16_t> ports;
    for (int i = 0; i < 4; ++i) {
      auto pc = Hy2TestSocket(ex);
      ports.push_back(pc->LocalAddr().Port());
      sockets.push_back(std::make_shared<CountingPacketConn>(pc));
      pcs.push_back(sockets.back());
    }
    ServerConfig config;
    config.tls = {quic::TestCredential(), {}};
    config.users = {{"secret", "alice"}};
    config.on_tcp = [ex, &body](nc::ConnPtr s, std::string, std::string) {
      asio::co_spawn(
          ex,
          [s, &body]() -> nc::Task<void> {
            (void)co_await s->Write(nc::Bytes(body));
            s->Close();
          },
          asio::detached);
    };
    auto server = Server::Listen(pcs, std::move(config));

    ClientConfig cc;
    const uint16_t first = ports[0];
    cc.dial = [first]() -> nc::Task<Result<PacketDial>> {
      auto ex = co_await asio::this_coro::executor;
      co_return PacketDial{Hy2TestSocket(ex),
                           nc::Addr::Udp(asio::ip::address_v4::loopback(), first)};
    };
    auto tls = std::make_shared<component::ca::TLSConfig>();
    tls->InsecureSkipVerify = true;
    cc.tls = tls;
    cc.password = "secret";
    cc.hop_ports = ports;
    cc.hop_min_interval = std::chrono::milliseconds(40);
    cc.hop_max_interval = std::chrono::milliseconds(80);
    // A receive window far below the body keeps the server at most 128 KiB ahead of the
    // reader, so the reader's pace is the transfer's and every hop carries traffic. Under the
    // default 8 MiB window the whole body arrived in a burst: in an optimised build within
    // two or three hops, after which the reader drained its buffer while the client hopped
    // with nothing to send.
    cc.quic.stream_window = 128 << 10;
    cc.quic.connection_window = 256 << 10;
    auto client = std::make_shared<Client>(std::move(cc));
    auto stream = co_await client->DialTcp("example.com:80");
    if (stream) {
      // A slow, even reader (10 ms after every 64 KiB, about a second in all): the download
      // spans some fifteen to twenty hops, each with window updates and data on its socket.
      std::vector<uint8_t> buf(65536);
      asio::steady_timer pause(ex);
      for (;;) {
        nc::IoResult r = co_await (*stream)->Read(buf);
        g.downloaded.append(reinterpret_cast<char*>(buf.data()), r.n);
        if (r.err) break;
        if (g.downloaded.size() % (64 << 10) < r.n) {
          pause.expires_after(std::chrono::milliseconds(10));
          co_await pause.async_wait(asio::use_awaitable);
        }
      }
    } else {
      g.err = stream.error();
    }
    client->Close("");
    co_await server->Close();
    co_return g;
  }());
  ASSERT_FALSE(g.err) << g.err.text();
  EXPECT_EQ(g.downloaded.size(), body.size());
  EXPECT_TRUE(g.downloaded == body);
  int used = 0;
  for (const auto& s : sockets)
    used += s->reads > 10;
  EXPECT_GE(used, 3) << "the client did not move between the sockets";
}

}  // namespace
}  // namespace tarsel::transport::hysteria2

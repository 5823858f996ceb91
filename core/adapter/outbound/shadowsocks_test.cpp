#include "adapter/outbound/shadowsocks.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

#include "adapter/outbound/entry_for_test.h"
#include "adapter/outbound/register.h"
#include "adapter/parser.h"
#include "common/net/conn/run_for_test.h"
#include "common/net/conn/tcp_conn.h"
#include "common/structure/value.h"
#include "context/cancel/context.h"
#include "transport/shadowsocks/core/cipher.h"
#include "transport/socks5/read_addr.h"
#include "transport/uot/conn.h"

namespace tarsel::adapter::outbound {
namespace {

namespace asio = boost::asio;
namespace conn = common::net::conn;
namespace uot = transport::uot;
using asio::ip::tcp;

Result<std::shared_ptr<Proxy>> Parse(const std::string& extra, const std::string& password = "pw") {
  return ParseEntryForTest(
      R"({"name":"ss","type":"ss","server":"127.0.0.1","port":8388,"password":")" + password +
      "\"" + extra + "}");
}

TEST(ShadowSocksOption, BuildsOrRefusesByTheEntry) {
  struct Case {
    std::string extra;
    std::string error;  // empty: built
    std::string password = "pw";
  } cases[] = {
      {R"(,"cipher":"aes-128-gcm")", ""},
      {R"(,"cipher":"chacha20-ietf-poly1305","udp-over-tcp":true,"udp-over-tcp-version":2)", ""},
      {R"(,"cipher":"none","plugin":"no-such-plugin")", ""},
      // Names are exact.
      {R"(,"cipher":"AES-128-GCM")",
       "ss 127.0.0.1:8388 cipher: AES-128-GCM initialize error: unknown method: AES-128-GCM"},
      {R"(,"cipher":"dummy")",
       "ss 127.0.0.1:8388 cipher: dummy initialize error: unknown method: dummy"},
      // 2022 methods take base64 keys of the method's size, one or several joined by ":".
      {R"(,"cipher":"2022-blake3-aes-128-gcm","udp":true)", "", "AAECAwQFBgcICQoLDA0ODw=="},
      {R"(,"cipher":"2022-blake3-aes-128-gcm")", "",
       "AAECAwQFBgcICQoLDA0ODw==:QEFCQ0RFRkdISUpLTE1OTw=="},
      {R"(,"cipher":"2022-blake3-aes-256-gcm")",
       "ss 127.0.0.1:8388 cipher: 2022-blake3-aes-256-gcm initialize error: bad key: "
       "2022-blake3-aes-256-gcm needs keys of 32 bytes, got 16",
       "AAECAwQFBgcICQoLDA0ODw=="},
      {R"(,"cipher":"rabbit128-poly1305")",
       "ss 127.0.0.1:8388 cipher: rabbit128-poly1305 initialize error: unknown method: "
       "rabbit128-poly1305"},
      {R"(,"cipher":"aes-128-gcm","udp-over-tcp-version":3)",
       "ss 127.0.0.1:8388 unknown udp over tcp protocol version: 3"},
      // The obfs plug-in needs a mode of "http" or "tls"; its host is a TLS server name.
      {R"(,"cipher":"aes-128-gcm","plugin":"obfs")", "ss 127.0.0.1:8388 obfs mode error: "},
      {R"(,"cipher":"aes-128-gcm","plugin":"obfs","plugin-opts":{"mode":"websocket"})",
       "ss 127.0.0.1:8388 obfs mode error: websocket"},
      {R"(,"cipher":"aes-128-gcm","plugin":"obfs","plugin-opts":{"mode":"tls"})", ""},
      {R"(,"cipher":"aes-128-gcm","plugin":"obfs","plugin-opts":{"mode":"http","host":"a.b"})", ""},
      {R"(,"cipher":"aes-128-gcm","plugin":"obfs","plugin-opts":{"mode":"tls","host":")" +
           std::string(256, 'h') + "\"}",
       "ss 127.0.0.1:8388 initialize obfs error: simple-obfs: host name too long"},
      // v2ray-plugin: mode "websocket" only, and required; "ech-opts" read only with "tls".
      {R"(,"cipher":"aes-128-gcm","plugin":"v2ray-plugin","plugin-opts":{"mode":"tls"})",
       "ss 127.0.0.1:8388 obfs mode error: tls"},
      {R"(,"cipher":"aes-128-gcm","plugin":"v2ray-plugin","plugin-opts":{"host":"a"})",
       "ss 127.0.0.1:8388 initialize v2ray-plugin error: "},
      {R"(,"cipher":"aes-128-gcm","plugin":"v2ray-plugin","plugin-opts":)"
       R"({"mode":"websocket","ech-opts":"not a map"})",
       ""},
      {R"(,"cipher":"aes-128-gcm","plugin":"v2ray-plugin","plugin-opts":)"
       R"({"mode":"websocket","tls":true,"ech-opts":"not a map"})",
       "ss 127.0.0.1:8388 initialize v2ray-plugin error: "},
      {R"(,"cipher":"aes-128-gcm","plugin":"v2ray-plugin","plugin-opts":)"
       R"({"mode":"websocket","tls":1,"mux":0,"path":"/ws"})",
       ""},
      {R"(,"cipher":"aes-128-gcm","plugin":"gost-plugin","plugin-opts":{"mode":"websocket"})", ""},
      {R"(,"cipher":"aes-128-gcm","plugin":"gost-plugin","plugin-opts":{"mode":"quic"})",
       "ss 127.0.0.1:8388 obfs mode error: quic"},
      {R"(,"cipher":"aes-128-gcm","plugin":"gost-plugin","plugin-opts":{})",
       "ss 127.0.0.1:8388 initialize gost-plugin error: "},
      {R"(,"cipher":"aes-128-gcm","plugin":"restls")",
       "ss 127.0.0.1:8388 initialize restls-plugin error: "},
      {R"(,"cipher":"aes-128-gcm","plugin":"restls","plugin-opts":)"
       R"({"host":"a.example","password":"p","version-hint":"tls14"})",
       "ss 127.0.0.1:8388 initialize restls-plugin error: invalid version hint: should be either "
       "tls12 or tls13"},
      {R"(,"cipher":"aes-128-gcm","plugin":"restls","plugin-opts":)"
       R"({"host":"a.example","password":"p","version-hint":"tls13"})",
       "ss 127.0.0.1:8388 initialize restls-plugin error: restls: protocol not supported by this "
       "build"},
      {R"(,"cipher":"aes-128-gcm","plugin":"jls")",
       "ss 127.0.0.1:8388 initialize jls-plugin error: "},
      {R"(,"cipher":"aes-128-gcm","plugin":"jls","plugin-opts":)"
       R"({"host":"","username":"u","password":"p"})",
       "ss 127.0.0.1:8388 initialize jls-plugin error: jls: server name is required"},
      {R"(,"cipher":"aes-128-gcm","plugin":"jls","plugin-opts":)"
       R"({"host":"a.example","username":"u","password":"p","alpn":[]})",
       ""},
      {R"(,"cipher":"aes-128-gcm","plugin":"shadow-tls")",
       "ss 127.0.0.1:8388 initialize shadow-tls-plugin error: "},
      {R"(,"cipher":"aes-128-gcm","plugin":"shadow-tls","plugin-opts":{"password":"p"})",
       "ss 127.0.0.1:8388 initialize shadow-tls-plugin error: "},
      {R"(,"cipher":"aes-128-gcm","plugin":"shadow-tls","plugin-opts":)"
       R"({"host":"a.example","password":"p","version":3,"alpn":["h2"]})",
       ""},
      {R"(,"cipher":"aes-128-gcm","plugin":"kcptun")", ""},
      {R"(,"cipher":"aes-128-gcm","plugin":"kcptun","plugin-opts":)"
       R"({"key":"k","crypt":"salsa20","mode":"fast2","conn":2,"nocomp":true,"smuxver":2})",
       ""},
      {R"(,"cipher":"aes-128-gcm","plugin":"kcptun","plugin-opts":{"conn":"many"})",
       "ss 127.0.0.1:8388 initialize kcptun-plugin error: "},
  };
  for (const auto& c : cases) {
    auto p = Parse(c.extra, c.password);
    if (c.error.empty()) {
      EXPECT_TRUE(p.ok()) << c.extra << ": " << p.error().text();
    } else {
      ASSERT_FALSE(p.ok()) << c.extra;
      // A message that ends in ": " is matched as a prefix (the decoder's text follows).
      if (c.error.ends_with(": ")) {
        EXPECT_EQ(p.error().text().substr(0, c.error.size()), c.error) << p.error().text();
      } else {
        EXPECT_EQ(p.error().text(), c.error);
      }
    }
  }
  EXPECT_FALSE(Parse("").ok()) << "cipher is required";
}

TEST(ShadowSocksOption, AddressAndUdpOverTcpSettings) {
  ShadowSocksOption o;
  o.Name = "v6";
  o.Server = "2001:db8::1";
  o.Port = 443;
  o.Cipher = "aes-256-gcm";
  o.Password = "pw";
  auto ss = NewShadowSocks(o);
  ASSERT_TRUE(ss.ok()) << ss.error().text();
  EXPECT_EQ((*ss)->Addr(), "[2001:db8::1]:443");
  EXPECT_EQ((*ss)->Type(), constant::AdapterType::Shadowsocks);
  EXPECT_FALSE((*ss)->SupportUOT());
  o.UDPOverTCP = true;
  EXPECT_TRUE((*NewShadowSocks(o))->SupportUOT());
  // kcptun carries UDP only inside its streams.
  o.UDPOverTCP = false;
  o.Plugin = "kcptun";
  EXPECT_TRUE((*NewShadowSocks(o))->SupportUOT());
}

// A Shadowsocks server speaking UDP over TCP, written with the engine's own cipher layer and run
// on its own thread: it records the request and answers every datagram with the same bytes from
// the same address.
class UotEchoServer {
 public:
  explicit UotEchoServer(int version)
      : acceptor_(ioc_, {asio::ip::address_v4::loopback(), 0}), version_(version) {
    asio::co_spawn(ioc_, Serve(), asio::detached);
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~UotEchoServer() { Stop(); }
  // Ends the server's thread; what it recorded may be read afterwards.
  void Stop() {
    ioc_.stop();
    if (thread_.joinable()) thread_.join();
  }
  uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  std::string destination;    // what the Shadowsocks request named
  conn::Addr request_target;  // the version 2 request's destination

 private:
  conn::Task<void> Serve() {
    tcp::socket s = co_await acceptor_.async_accept(asio::use_awaitable);
    auto cipher = *transport::shadowsocks::core::PickCipher("AES-128-GCM", {}, "pw");
    conn::ConnPtr c = cipher->StreamConn(std::make_shared<conn::TcpConn>(std::move(s)));
    auto dest = co_await transport::socks5::ReadAddr0(*c);
    if (!dest) co_return;
    destination = dest->String();
    uot::Request request;
    if (version_ == uot::kVersion) {
      auto r = co_await uot::ReadRequest(*c);
      if (!r) co_return;
      request = *r;
      request_target = r->destination;
    }
    uot::Conn pc(c, request);
    for (;;) {
      conn::PacketRead r = co_await pc.WaitReadFrom();
      if (r.err) co_return;
      conn::IoResult w = co_await pc.WriteTo(r.data.Bytes(), r.addr);
      if (w.err) co_return;
    }
  }

  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  int version_;
  std::thread thread_;
};

TEST(ShadowSocks, CarriesUdpOverTcpInBothVersions) {
  for (int version : {uot::kLegacyVersion, uot::kVersion}) {
    asio::io_context ioc;
    UotEchoServer server(version);
    ShadowSocksOption o;
    o.Name = "uot";
    o.Server = "127.0.0.1";
    o.Port = server.Port();
    o.Cipher = "aes-128-gcm";
    o.Password = "pw";
    o.UDPOverTCP = true;
    o.UDPOverTCPVersion = version;
    auto ss = NewShadowSocks(o);
    ASSERT_TRUE(ss.ok()) << ss.error().text();

    auto metadata = std::make_shared<constant::Metadata>();
    metadata->NetWork = constant::UDP;
    metadata->DstIP = asio::ip::make_address("192.0.2.7");
    metadata->DstPort = 53;
    auto pc =
        conn::RunTask(ioc, (*ss)->ListenPacketContext(context::Context::Background(), metadata));
    ASSERT_TRUE(pc.ok()) << pc.error().text();
    const std::vector<uint8_t> ping = {'p', 'i', 'n', 'g'};
    const conn::Addr to = conn::Addr::Udp(asio::ip::make_address("192.0.2.7"), 53);
    std::vector<uint8_t> buf(64);
    for (int i = 0; i < 2; ++i) {
      ASSERT_FALSE(conn::RunTask(ioc, (*pc)->WriteTo(ping, to)).err);
      conn::ReadFromResult r = conn::RunTask(ioc, (*pc)->ReadFrom(buf));
      ASSERT_FALSE(r.err) << r.err.text();
      EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 4), ping);
      EXPECT_EQ(r.addr, to);
    }
    (*pc)->Close();
    server.Stop();
    EXPECT_EQ(server.destination, version == uot::kLegacyVersion ? "sp.udp-over-tcp.arpa:0"
                                                                 : "sp.v2.udp-over-tcp.arpa:0");
    if (version == uot::kVersion) {
      EXPECT_EQ(server.request_target, to);
    }
  }
}

}  // namespace
}  // namespace tarsel::adapter::outbound

// Clients reach nginx and dnsmasq through the engine's VLESS server, the real tunnel and
// DIRECT: v2ray's VLESS outbound behind a dokodemo-door inbound (UDP; its streams are in
// listener/server_peers_interop_test.cpp), and the engine's own VLESS outbound (streams, UDP,
// the HTTP transports). Requests that are not served end with nothing written back.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "adapter/outbound/register.h"
#include "adapter/outbound/sing_mux_for_test.h"
#include "adapter/parser.h"
#include "common/convert/base64.h"
#include "common/net/conn/run_for_test.h"
#include "common/structure/value.h"
#include "common/utils/uuid.h"
#include "component/listen/handshake_timeout_for_test.h"
#include "component/listen/inbound_connections.h"
#include "context/cancel/context.h"
#include "listener/interop_for_test.h"
#include "listener/vless/listener.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "transport/socks5/addr.h"
#include "transport/vless/encryption/server_instance.h"
#include "transport/vless/header.h"
#include "transport/vmess/tls.h"
#include "tunnel/direct_tunnel_for_test.h"
#include "tunnel/statistic/tracker.h"

namespace tarsel::listener::vless {
namespace {

namespace asio = boost::asio;
namespace nt = nerovik::testing;
namespace engine = ::tarsel::tunnel;
namespace conn = common::net::conn;

constexpr char kUser[] = "alice";
constexpr char kUUID[] = "27a1a4a0-7f4b-4f2e-9b55-3b1c2a0e6d10";
constexpr char kServerName[] = "vless-server.nerovik.test";
constexpr size_t kFileSize = 300 * 1024;
constexpr char kQueryName[] = "through.vless.test";

class VlessServerTest : public interop::EngineFixture {
 protected:
  VlessServerTest() : EngineFixture("vless-server") {}
  void SetUp() override {
    file_ = interop::WriteRandomFile(dir_, kFileSize, 5);
    interop::WriteServerCertificate(dir_, kServerName);
    ASSERT_TRUE(nginx_.Ready()) << nginx_.ErrorLog();
    RouteDirect(/*record_users=*/true);
    RunEngine();
  }
  void TearDown() override {
    servers_.clear();
    StopEngine();
  }

  VlessServer BaseConfig(uint16_t port) {
    VlessServer config;
    config.Enable = true;
    config.Listen = "127.0.0.1:" + std::to_string(port);
    config.Users = {{kUser, kUUID, ""}, {"bob", "bob-is-not-a-uuid", "xtls-rprx-vision"}};
    // PEM text: certificate paths must lie under the engine's home directory.
    config.Certificate = dir_.Read("cert.pem");
    config.PrivateKey = dir_.Read("key.pem");
    return config;
  }

  uint16_t Serve(VlessServer config) {
    auto l = NewListener({ioc_.get_executor(), component::listen::NewListenConfig(), tunnel_, {}},
                         config);
    EXPECT_TRUE(l) << (l ? "" : l.error().text());
    if (!l) return 0;
    servers_.push_back(*l);
    return static_cast<uint16_t>(std::stoi(config.Listen.substr(config.Listen.rfind(':') + 1)));
  }

  std::vector<std::shared_ptr<Listener>> servers_;
};

std::shared_ptr<constant::ProxyAdapter> OwnAdapter(uint16_t port, const std::string& extra = "",
                                                   bool tls = true) {
  adapter::outbound::RegisterProxyTypes();
  auto entry = common::structure::FromJSON(
      R"({"name":"v","type":"vless","server":"127.0.0.1","port":)" + std::to_string(port) +
      R"(,"uuid":")" + kUUID + R"(","servername":")" + kServerName + R"(","tls":)" +
      (tls ? "true" : "false") + R"(,"skip-cert-verify":true,"udp":true)" + extra + "}");
  EXPECT_TRUE(entry.ok());
  auto proxy = adapter::ParseProxy(*entry);
  EXPECT_TRUE(proxy.ok()) << proxy.error().text();
  if (!proxy) return nullptr;
  return *proxy;
}

// A stream and two UDP requests (in the packet-addr encoding) of one client, all live at once:
// the stream's connection carries the user, and the UDP requests are two flows, each answered
// by dnsmasq.
TEST_F(VlessServerTest, UserOfStreamsAndOneFlowPerAssociation) {
  const uint16_t dns_port = nt::FreePort();
  nt::PeerProcess dnsmasq(
      {"dnsmasq", "--no-daemon", "--no-resolv", "--no-hosts", "--conf-file=/dev/null",
       "--listen-address=127.0.0.1", "--bind-interfaces", "--user=root",
       "--port=" + std::to_string(dns_port), std::string("--address=/") + kQueryName + "/10.9.8.7"},
      {.log_file = dir_.File("dnsmasq.log"), .env = {}});
  const uint16_t port = Serve(BaseConfig(nt::FreePort()));
  ASSERT_NE(port, 0);
  auto proxy = OwnAdapter(port, R"(,"packet-encoding":"packetaddr")");
  ASSERT_TRUE(proxy);
  asio::io_context ioc;
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    auto tcp = std::make_shared<constant::Metadata>();
    tcp->NetWork = constant::TCP;
    tcp->DstIP = asio::ip::address_v4::loopback();
    tcp->DstPort = nginx_.Port();
    auto stream = co_await proxy->DialContext(context::Context::Background(), tcp);
    EXPECT_TRUE(stream.ok()) << stream.error().text();
    if (!stream) co_return;
    const std::string request = "GET /file HTTP/1.1\r\nHost: x\r\n\r\n";
    co_await (*stream)->Write(conn::Bytes(request));
    std::vector<uint8_t> first(12);
    (*stream)->SetReadDeadline(conn::Clock::now() + std::chrono::seconds(10));
    auto r = co_await (*stream)->Read(first);
    EXPECT_FALSE(r.err) << r.err.text();

    std::vector<constant::PacketConnPtr> associations;
    const conn::Addr dns = conn::Addr::Udp(asio::ip::address_v4::loopback(), dns_port);
    for (uint16_t i = 0; i < 2; ++i) {
      auto udp = std::make_shared<constant::Metadata>();
      udp->NetWork = constant::UDP;
      udp->DstIP = asio::ip::address_v4::loopback();
      udp->DstPort = dns_port;
      auto pc = co_await proxy->ListenPacketContext(context::Context::Background(), udp);
      EXPECT_TRUE(pc.ok()) << pc.error().text();
      if (!pc) co_return;
      bool answered = false;
      for (int attempt = 0; attempt < 5 && !answered; ++attempt) {
        const std::vector<uint8_t> q =
            interop::DnsQuery(kQueryName, static_cast<uint16_t>(0x7000 + i * 16 + attempt));
        co_await (*pc)->WriteTo(q, dns);
        (*pc)->SetReadDeadline(conn::Clock::now() + std::chrono::seconds(2));
        std::vector<uint8_t> buf(1024);
        conn::ReadFromResult got = co_await (*pc)->ReadFrom(buf);
        answered = !got.err && got.n > 4 && buf[0] == q[0] && buf[1] == q[1] &&
                   buf[got.n - 4] == 10 && buf[got.n - 1] == 7;
      }
      EXPECT_TRUE(answered) << "association " << i << " got no answer";
      associations.push_back(*pc);
    }
    // The tunnel registers flows from its own threads; give it a moment.
    for (int i = 0; i < 50 && (interop::LiveFlows(stats_, kUser, constant::TCP) < 1 ||
                               interop::LiveFlows(stats_, kUser, constant::UDP) < 2);
         ++i) {
      asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
      co_await pause.async_wait(asio::use_awaitable);
    }
    EXPECT_EQ(interop::LiveFlows(stats_, kUser, constant::TCP), 1u)
        << "the stream's user is not alice";
    EXPECT_EQ(interop::LiveFlows(stats_, kUser, constant::UDP), 2u)
        << "two associations must be two flows";
    (*stream)->Close();
    for (auto& pc : associations)
      pc->Close();
  }());
}

// The engine's own client through the HTTP transports of the server: WebSocket with early data
// ("ed" in the path: the VLESS request rides in the upgrade) and gRPC over TLS, on a port that
// serves both (HTTP/1 to the WebSocket route, HTTP/2 to the gRPC service) or gRPC alone. The
// file comes back whole.
TEST_F(VlessServerTest, OwnClientOverHttpTransports) {
  struct Case {
    std::string name;
    std::string ws_path;
    std::string grpc_service;
    std::string client;
    // Behind the listener's ShadowTLS layer (version 3) instead of its certificate.
    bool shadow_tls;
  };
  const std::string camouflage = R"(,"shadow-tls-opts":{"password":"vless-layer","version":3})";
  const Case cases[] = {
      {"websocket early data", "/vl", "vl.Tunnel",
       R"(,"network":"ws","ws-opts":{"path":"/vl?ed=2048"})", false},
      {"grpc beside websocket", "/vl", "vl.Tunnel",
       R"(,"network":"grpc","grpc-opts":{"grpc-service-name":"vl.Tunnel"})", false},
      {"grpc alone, full path", "", "/custom/Path",
       R"(,"network":"grpc","grpc-opts":{"grpc-service-name":"/custom/Path"})", false},
      {"shadow-tls direct", "", "", camouflage, true},
      {"shadow-tls websocket", "/vl", "",
       camouflage + R"(,"network":"ws","ws-opts":{"path":"/vl"})", true},
      {"shadow-tls grpc", "", "vl.Tunnel",
       camouflage + R"(,"network":"grpc","grpc-opts":{"grpc-service-name":"vl.Tunnel"})", true},
  };
  // The camouflage site; gRPC's handshake offers only "h2", so it speaks HTTP/2.
  nt::NginxServer site({.root = dir_.Path(),
                        .locations = "ssl_protocols TLSv1.2 TLSv1.3;",
                        .certificate = dir_.File("cert.pem"),
                        .key = dir_.File("key.pem"),
                        .http2 = true});
  ASSERT_TRUE(site.Ready()) << site.ErrorLog();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VlessServer config = BaseConfig(nt::FreePort());
    config.WsPath = c.ws_path;
    config.GrpcServiceName = c.grpc_service;
    if (c.shadow_tls) {
      config.Certificate.clear();
      config.PrivateKey.clear();
      config.ShadowTLS.Enable = true;
      config.ShadowTLS.Version = 3;
      config.ShadowTLS.Users = {{"vless-user", "vless-layer"}};
      config.ShadowTLS.Handshake.Dest = "127.0.0.1:" + std::to_string(site.TlsPort());
    }
    const uint16_t port = Serve(config);
    ASSERT_NE(port, 0);
    auto proxy = OwnAdapter(port, c.client);
    ASSERT_TRUE(proxy);
    asio::io_context ioc;
    const std::string body = conn::RunTask(ioc, [&]() -> conn::Task<std::string> {
      auto tcp = std::make_shared<constant::Metadata>();
      tcp->NetWork = constant::TCP;
      tcp->DstIP = asio::ip::address_v4::loopback();
      tcp->DstPort = nginx_.Port();
      auto stream = co_await proxy->DialContext(context::Context::Background(), tcp);
      EXPECT_TRUE(stream.ok()) << stream.error().text();
      if (!stream) co_return "";
      (*stream)->SetDeadline(conn::Clock::now() + std::chrono::seconds(20));
      const std::string request = "GET /file HTTP/1.0\r\nHost: x\r\n\r\n";
      co_await (*stream)->Write(conn::Bytes(request));
      std::string response;
      std::vector<uint8_t> buf(16384);
      for (;;) {
        auto r = co_await (*stream)->Read(buf);
        response += conn::Text(std::span(buf).first(r.n));
        if (r.err) break;
      }
      (*stream)->Close();
      // The gRPC connections would keep this loop running.
      EXPECT_FALSE(proxy->Close());
      const size_t at = response.find("\r\n\r\n");
      co_return at == std::string::npos ? "" : response.substr(at + 4);
    }());
    EXPECT_EQ(body.size(), file_.size());
    EXPECT_TRUE(body == file_) << "downloaded bytes differ";
  }
}

// VLESS encryption between the engine's client and its server, without TLS below: with
// "0rtt" the first stream runs the full handshake and brings a ticket, the next ones resume
// with it; with "1rtt" every stream runs the full handshake. Each download is byte-exact; a
// client holding another server's key gets nothing; after the server restarted, the stream
// with the ticket it no longer knows ends with "new handshake needed" and the next one runs the
// full handshake again.
TEST_F(VlessServerTest, OwnClientOverEncryption) {
  auto key_text = [](uint8_t seed) {
    std::string key(32, '\0');
    for (size_t i = 0; i < key.size(); ++i)
      key[i] = static_cast<char>(seed + i * 7);
    return common::convert::EncodeBase64(common::convert::kRawURLEncoding, key);
  };
  struct Case {
    const char* name;
    const char* mode;  // native, xorpub or random
    const char* rtt;   // what the client asks for
    bool other_key = false;
    // The server restarts after the first stream: the client's ticket is unknown to it.
    bool restart = false;
  };
  const Case cases[] = {{"native, 0-RTT after the first", "native", "0rtt"},
                        {"native, always 1-RTT", "native", "1rtt"},
                        {"xorpub, 0-RTT after the first", "xorpub", "0rtt"},
                        {"random, 0-RTT after the first", "random", "0rtt"},
                        {"another server's key", "native", "0rtt", true},
                        {"server restarted", "native", "0rtt", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VlessServer config = BaseConfig(nt::FreePort());
    config.Certificate.clear();
    config.PrivateKey.clear();
    const std::string prefix = std::string("mlkem768x25519plus.") + c.mode + ".";
    config.Decryption = prefix + "600s." + key_text(1);
    const uint16_t port = Serve(config);
    ASSERT_NE(port, 0);
    auto keys =
        transport::vless::encryption::NewServer(prefix + "600s." + key_text(c.other_key ? 2 : 1));
    ASSERT_TRUE(keys.ok() && *keys);
    const std::vector<uint8_t> public_bytes = (*keys)->PublicKeys()[0];
    const std::string public_key = common::convert::EncodeBase64(
        common::convert::kRawURLEncoding, std::string(public_bytes.begin(), public_bytes.end()));
    adapter::outbound::RegisterProxyTypes();
    auto entry = common::structure::FromJSON(
        R"({"name":"v","type":"vless","server":"127.0.0.1","port":)" + std::to_string(port) +
        R"(,"uuid":")" + kUUID + R"(","encryption":")" + prefix + c.rtt + "." + public_key +
        R"("})");
    ASSERT_TRUE(entry.ok());
    auto proxy = adapter::ParseProxy(*entry);
    ASSERT_TRUE(proxy.ok()) << proxy.error().text();
    asio::io_context ioc;
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE("stream " + std::to_string(round));
      if (c.restart && round == 1) {
        servers_.back()->Close();
        servers_.pop_back();
        ASSERT_EQ(Serve(config), port);
      }
      const std::string body = conn::RunTask(ioc, [&]() -> conn::Task<std::string> {
        auto tcp = std::make_shared<constant::Metadata>();
        tcp->NetWork = constant::TCP;
        tcp->DstIP = asio::ip::address_v4::loopback();
        tcp->DstPort = nginx_.Port();
        auto stream = co_await (*proxy)->DialContext(context::Context::Background(), tcp);
        if (!stream) co_return "dial: " + stream.error().text();
        (*stream)->SetDeadline(conn::Clock::now() + std::chrono::seconds(10));
        co_await (*stream)->Write(conn::Bytes("GET /file HTTP/1.0\r\nHost: x\r\n\r\n"));
        std::string response;
        std::vector<uint8_t> buf(16384);
        Error ended;
        for (;;) {
          auto r = co_await (*stream)->Read(buf);
          response += conn::Text(std::span(buf).first(r.n));
          if (r.err) {
            ended = r.err;
            break;
          }
        }
        (*stream)->Close();
        const size_t at = response.find("\r\n\r\n");
        co_return at == std::string::npos ? "read: " + ended.text() : response.substr(at + 4);
      }());
      if (c.restart && round == 1) {
        // The unknown ticket ends this stream and is dropped; the next one starts over.
        EXPECT_NE(body.find("new handshake needed"), std::string::npos) << body.substr(0, 200);
        continue;
      }
      if (c.other_key) {
        EXPECT_TRUE(body.find(file_.substr(0, 64)) == std::string::npos) << "served anyway";
        continue;
      }
      EXPECT_EQ(body.size(), file_.size()) << body.substr(0, 200);
      EXPECT_TRUE(body == file_) << "downloaded bytes differ";
    }
    (*proxy)->Close();
  }
}

// The engine's own client through the server's XHTTP transport over TLS and in clear text (a
// listener that allows it), in each mode and over HTTP/2 and HTTP/1.1: the file comes back
// whole and a DNS query over VLESS UDP is answered by dnsmasq.
TEST_F(VlessServerTest, OwnClientOverXhttp) {
  const uint16_t dns_port = nt::FreePort();
  nt::PeerProcess dnsmasq(
      {"dnsmasq", "--no-daemon", "--no-resolv", "--no-hosts", "--conf-file=/dev/null",
       "--listen-address=127.0.0.1", "--bind-interfaces", "--user=root",
       "--port=" + std::to_string(dns_port), std::string("--address=/") + kQueryName + "/10.9.8.7"},
      {.log_file = dir_.File("dnsmasq.log"), .env = {}});
  // Two ports of one listener share its sessions: the second serves as a separate download
  // server ("download-settings").
  const uint16_t port = nt::FreePort();
  const uint16_t download_port = nt::FreePort();
  const std::string download =
      R"(,"download-settings":{"port":)" + std::to_string(download_port) + "}";
  struct Case {
    std::string mode;
    std::string extra;
    std::string alpn;
    bool tls = true;
  };
  const Case cases[] = {
      {"stream-one", "", ""},
      {"stream-up", "", ""},
      {"packet-up", "", ""},
      {"stream-one", "", R"(,"alpn":["http/1.1"])"},
      {"stream-up", "", R"(,"alpn":["http/1.1"])"},
      {"packet-up", "", R"(,"alpn":["http/1.1"])"},
      {"stream-up", download, ""},
      {"packet-up", download, R"(,"alpn":["http/1.1"])"},
      {"stream-one", "", "", false},
      {"stream-up", "", R"(,"alpn":["http/1.1"])", false},
      {"packet-up", "", "", false},
  };
  VlessServer config = BaseConfig(port);
  config.Listen += ",127.0.0.1:" + std::to_string(download_port);
  config.XHTTPConfig.Path = "/xh";
  ASSERT_NE(Serve(config), 0);
  const uint16_t clear_port = nt::FreePort();
  VlessServer clear = BaseConfig(clear_port);
  clear.Certificate.clear();
  clear.PrivateKey.clear();
  clear.Decryption = "none";
  clear.AllowInsecure = true;
  clear.XHTTPConfig.Path = "/xh";
  ASSERT_NE(Serve(clear), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + c.extra + c.alpn + (c.tls ? " tls" : " clear"));
    auto proxy = OwnAdapter(c.tls ? port : clear_port,
                            R"(,"network":"xhttp","xhttp-opts":{"path":"/xh","mode":")" + c.mode +
                                "\"" + c.extra + "}" + c.alpn,
                            c.tls);
    ASSERT_TRUE(proxy);
    asio::io_context ioc;
    const std::string body = conn::RunTask(ioc, [&]() -> conn::Task<std::string> {
      auto tcp = std::make_shared<constant::Metadata>();
      tcp->NetWork = constant::TCP;
      tcp->DstIP = asio::ip::address_v4::loopback();
      tcp->DstPort = nginx_.Port();
      auto stream = co_await proxy->DialContext(context::Context::Background(), tcp);
      EXPECT_TRUE(stream.ok()) << stream.error().text();
      if (!stream) co_return "";
      (*stream)->SetDeadline(conn::Clock::now() + std::chrono::seconds(20));
      const std::string request = "GET /file HTTP/1.0\r\nHost: x\r\n\r\n";
      co_await (*stream)->Write(conn::Bytes(request));
      std::string response;
      std::vector<uint8_t> buf(16384);
      for (;;) {
        auto r = co_await (*stream)->Read(buf);
        response += conn::Text(std::span(buf).first(r.n));
        if (r.err) break;
      }
      (*stream)->Close();

      auto udp = std::make_shared<constant::Metadata>();
      udp->NetWork = constant::UDP;
      udp->DstIP = asio::ip::address_v4::loopback();
      udp->DstPort = dns_port;
      auto pc = co_await proxy->ListenPacketContext(context::Context::Background(), udp);
      EXPECT_TRUE(pc.ok()) << pc.error().text();
      if (pc) {
        const conn::Addr dns = conn::Addr::Udp(asio::ip::address_v4::loopback(), dns_port);
        bool answered = false;
        for (int attempt = 0; attempt < 5 && !answered; ++attempt) {
          const std::vector<uint8_t> q =
              interop::DnsQuery(kQueryName, static_cast<uint16_t>(0x5100 + attempt));
          co_await (*pc)->WriteTo(q, dns);
          (*pc)->SetReadDeadline(conn::Clock::now() + std::chrono::seconds(2));
          std::vector<uint8_t> answer(1024);
          conn::ReadFromResult got = co_await (*pc)->ReadFrom(answer);
          answered = !got.err && got.n > 4 && answer[0] == q[0] && answer[1] == q[1] &&
                     answer[got.n - 4] == 10 && answer[got.n - 1] == 7;
        }
        EXPECT_TRUE(answered) << "no DNS answer over VLESS UDP";
        (*pc)->Close();
      }
      EXPECT_FALSE(proxy->Close());
      const size_t at = response.find("\r\n\r\n");
      co_return at == std::string::npos ? "" : response.substr(at + 4);
    }());
    EXPECT_EQ(body.size(), file_.size());
    EXPECT_TRUE(body == file_) << "downloaded bytes differ";
  }
}

// An XHTTP tunnel whose VLESS request never comes ends after the handshake time-out, so a
// client cannot hold a session for nothing; a tunnel whose user was admitted may then stay
// quiet for longer.
TEST_F(VlessServerTest, XhttpTunnelWithoutRequestEnds) {
  component::listen::SetHandshakeTimeout(std::chrono::milliseconds(300));
  // Put back however the test ends: the time-out is process-wide.
  struct Restore {
    ~Restore() { component::listen::SetHandshakeTimeout(component::listen::kHandshakeTimeout); }
  } restore;
  const uint16_t port = nt::FreePort();
  VlessServer clear = BaseConfig(port);
  clear.Certificate.clear();
  clear.PrivateKey.clear();
  clear.Decryption = "none";
  clear.AllowInsecure = true;
  clear.XHTTPConfig.Path = "/xh";
  ASSERT_NE(Serve(clear), 0);
  const std::string pad = "-H 'Referer: http://x/?x_padding=" + std::string(200, 'X') + "' ";
  const auto started = std::chrono::steady_clock::now();
  const std::string code =
      nt::Shell("curl -s -o /dev/null -m 5 -w '%{http_code} %{exitcode}' " + pad +
                "http://127.0.0.1:" + std::to_string(port) + "/xh/silent");
  EXPECT_EQ(code, "200 0") << "the download should end, not run into curl's limit";
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));

  auto proxy = OwnAdapter(
      port, R"(,"network":"xhttp","xhttp-opts":{"path":"/xh","mode":"stream-up"})", false);
  ASSERT_TRUE(proxy);
  asio::io_context ioc;
  const std::string response = conn::RunTask(ioc, [&]() -> conn::Task<std::string> {
    auto tcp = std::make_shared<constant::Metadata>();
    tcp->NetWork = constant::TCP;
    tcp->DstIP = asio::ip::address_v4::loopback();
    tcp->DstPort = nginx_.Port();
    auto stream = co_await proxy->DialContext(context::Context::Background(), tcp);
    EXPECT_TRUE(stream.ok()) << stream.error().text();
    if (!stream) co_return "";
    // The VLESS request goes with the first write: an empty one admits the user.
    co_await (*stream)->Write(conn::Bytes(std::string("GET /file HTTP/1.0\r\n")));
    asio::steady_timer quiet(co_await asio::this_coro::executor, std::chrono::milliseconds(700));
    co_await quiet.async_wait(asio::use_awaitable);
    co_await (*stream)->Write(conn::Bytes(std::string("Host: x\r\n\r\n")));
    (*stream)->SetDeadline(conn::Clock::now() + std::chrono::seconds(20));
    std::string got;
    std::vector<uint8_t> buf(16384);
    for (;;) {
      auto r = co_await (*stream)->Read(buf);
      got += conn::Text(std::span(buf).first(r.n));
      if (r.err) break;
    }
    (*stream)->Close();
    EXPECT_FALSE(proxy->Close());
    co_return got;
  }());
  EXPECT_EQ(response.size() > file_.size() ? response.substr(response.size() - file_.size()) : "",
            file_)
      << response.substr(0, 200);
}

// The XHTTP mode is checked when the listener is made, whether or not a path is set.
TEST_F(VlessServerTest, XhttpModeChecked) {
  struct Case {
    std::string mode, path, want;
  };
  const Case cases[] = {
      {"stream-down", "", "unsupported xhttp mode"},
      {"stream-down", "/xh", "unsupported xhttp mode"},
      {"stream-one", "", ""},
      {"auto", "/xh", ""},
  };
  for (const auto& c : cases) {
    VlessServer config = BaseConfig(nt::FreePort());
    config.XHTTPConfig.Mode = c.mode;
    config.XHTTPConfig.Path = c.path;
    auto l = NewListener({ioc_.get_executor(), component::listen::NewListenConfig(), tunnel_, {}},
                         config);
    if (c.want.empty()) {
      EXPECT_TRUE(l) << c.mode << ": " << (l ? "" : l.error().text());
      if (l) (*l)->Close();
    } else {
      ASSERT_FALSE(l) << c.mode;
      EXPECT_EQ(l.error().text(), c.want);
    }
  }
}

// Requests that are not served get no byte written back, and the connection ends after the
// server's hold for refused clients (a short one here): an unknown user, a flow the user does
// not have, a header cut short.
TEST_F(VlessServerTest, RefusedRequestsCloseWithNothingWritten) {
  // Long enough for a TLS handshake on a loaded machine: it runs under the same time-out.
  component::listen::testing::ShortHandshake short_handshake(std::chrono::milliseconds(1000));
  const uint16_t port = Serve(BaseConfig(nt::FreePort()));
  ASSERT_NE(port, 0);
  auto id_of = [](const char* text) {
    transport::vless::UserID id;
    auto uuid = common::utils::UUIDMap(text);
    std::copy(uuid.begin(), uuid.end(), id.begin());
    return id;
  };
  const auto nginx = transport::vless::DstFromIP(asio::ip::address_v4::loopback(), nginx_.Port());
  const std::vector<uint8_t> vision = {0x0A, 0x10, 'x', 't', 'l', 's', '-', 'r', 'p',
                                       'r',  'x',  '-', 'v', 'i', 's', 'i', 'o', 'n'};
  const std::string get = "GET /file HTTP/1.0\r\n\r\n";
  const std::span<const uint8_t> payload = conn::Bytes(get);
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> sends = {
      {"unknown uuid", transport::vless::EncodeRequest(
                           id_of("00000000-0000-4000-8000-000000000009"), {}, nginx, payload)},
      {"flow mismatch", transport::vless::EncodeRequest(id_of(kUUID), vision, nginx, payload)},
      {"cut short", std::vector<uint8_t>{0, 1, 2, 3}},
  };
  for (const auto& [name, send] : sends) {
    asio::io_context ioc;
    const size_t answered = conn::RunTask(ioc, [&, send = send]() -> conn::Task<size_t> {
      auto raw = co_await conn::DialTcp({asio::ip::address_v4::loopback(), port});
      EXPECT_TRUE(raw.ok());
      if (!raw) co_return 0;
      transport::vmess::TLSConfig tls;
      tls.Host = kServerName;
      tls.SkipCertVerify = true;
      auto s = co_await transport::vmess::StreamTLSConn(nullptr, *raw, tls);
      EXPECT_TRUE(s.ok()) << s.error().text();
      if (!s) co_return 0;
      co_await (*s)->Write(send);
      if (send.size() < 18) (*raw)->CloseWrite();
      (*s)->SetReadDeadline(conn::Clock::now() + std::chrono::seconds(10));
      size_t n = 0;
      std::vector<uint8_t> buf(1024);
      for (;;) {
        auto r = co_await (*s)->Read(buf);
        n += r.n;
        if (r.err) {
          EXPECT_FALSE(Is(r.err, conn::kTimeout)) << "the server kept the connection open";
          break;
        }
      }
      co_return n;
    }());
    EXPECT_EQ(answered, 0u) << name;
  }
}

TEST_F(VlessServerTest, WithoutAnySecurityRefused) {
  VlessServer config = BaseConfig(nt::FreePort());
  config.Certificate.clear();
  config.PrivateKey.clear();
  auto l =
      NewListener({ioc_.get_executor(), component::listen::NewListenConfig(), tunnel_, {}}, config);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().text(),
            "disallow using Vless without any certificates/shadow-tls/res-tls/jls/reality/"
            "decryption/allow-insecure config");
  config.Decryption = "none";
  config.AllowInsecure = true;
  auto insecure =
      NewListener({ioc_.get_executor(), component::listen::NewListenConfig(), tunnel_, {}}, config);
  EXPECT_TRUE(insecure) << (insecure ? "" : insecure.error().text());
}

// 20 downloads at once through the engine's entry with "smux" ride one carrier into the
// server's shared handler and arrive byte-exact; a server that requires padding serves no
// unpadded carrier.
TEST_F(VlessServerTest, MultiplexedDownloadsShareOneCarrier) {
  struct Case {
    std::string protocol;
    bool client_padding;
    bool server_requires_padding;
    bool served;
  };
  const Case cases[] = {{"smux", false, false, true},
                        {"yamux", true, true, true},
                        {"smux", false, true, false},
                        {"h2mux", true, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol + (c.client_padding ? " padded" : " unpadded") +
                 (c.server_requires_padding ? ", padding required" : ""));
    // Declared first so it outlives the entry.
    asio::io_context ioc;
    auto config = BaseConfig(nt::FreePort());
    config.MuxOption.Padding = c.server_requires_padding;
    const uint16_t port = Serve(config);
    ASSERT_NE(port, 0);
    auto proxy = OwnAdapter(port, R"(,"smux":{"enabled":true,"max-connections":1,"protocol":")" +
                                      c.protocol + R"(","padding":)" +
                                      (c.client_padding ? "true" : "false") + "}");
    ASSERT_TRUE(proxy);
    const auto got =
        adapter::outbound::sing_mux_test::DownloadAtOnce(ioc, proxy, nginx_.Port(), 20);
    EXPECT_EQ(std::count(got.bodies.begin(), got.bodies.end(), file_), c.served ? 20 : 0);
    if (c.served) {
      EXPECT_EQ(got.carriers, 1u);
    }
  }
}

// This build's multiplexing has no Brutal rate control: a server asked for it is not started.
TEST_F(VlessServerTest, BrutalMultiplexingRefused) {
  auto config = BaseConfig(nt::FreePort());
  config.MuxOption.Brutal.Enabled = true;
  auto l =
      NewListener({ioc_.get_executor(), component::listen::NewListenConfig(), tunnel_, {}}, config);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().text(), "TCP Brutal is only supported on Linux");
}

// v2ray's VLESS outbound carries a dokodemo-door inbound's UDP to dnsmasq through the server,
// with "mux" off (VLESS UDP, command 2) and on (Mux.Cool UDP sub-connections): dig gets dnsmasq's
// answer, and the flows are the user's.
TEST_F(VlessServerTest, V2rayClientUdpGetsDnsmasqAnswer) {
  const uint16_t dns_port = nt::FreePort();
  nt::PeerProcess dnsmasq(
      {"dnsmasq", "--no-daemon", "--no-resolv", "--no-hosts", "--conf-file=/dev/null",
       "--listen-address=127.0.0.1", "--bind-interfaces", "--user=root",
       "--port=" + std::to_string(dns_port), "--address=/through.v2ray.test/10.9.8.7"},
      {.log_file = dir_.File("dnsmasq.log"), .env = {}});
  for (bool mux : {false, true}) {
    SCOPED_TRACE(mux ? "mux" : "no mux");
    {
      std::lock_guard lock(users_mu_);
      users_.clear();
    }
    VlessServer server = BaseConfig(nt::FreePort());
    server.Certificate.clear();
    server.PrivateKey.clear();
    server.AllowInsecure = true;
    const uint16_t port = Serve(server);
    ASSERT_NE(port, 0);
    // The door also listens on TCP, so that its start can be seen.
    const uint16_t door = nt::FreePort();
    const std::string config = dir_.Write(
        "v2ray-udp.json",
        R"({"log":{"loglevel":"warning"},"inbounds":[{"listen":"127.0.0.1","port":)" +
            std::to_string(door) +
            R"(,"protocol":"dokodemo-door","settings":{"address":"127.0.0.1","port":)" +
            std::to_string(dns_port) +
            R"(,"network":"tcp,udp"}}],"outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":"127.0.0.1","port":)" +
            std::to_string(port) + R"(,"users":[{"id":")" + std::string(kUUID) +
            R"(","encryption":"none"}]}]},"streamSettings":{"network":"tcp"})" +
            (mux ? R"(,"mux":{"enabled":true,"concurrency":8})" : "") + "}]}");
    nt::PeerProcess v2ray({"v2ray", "-config", config},
                          {.log_file = dir_.File("v2ray-udp.log"), .env = {}});
    ASSERT_TRUE(v2ray.WaitListening(door)) << dir_.Read("v2ray-udp.log");
    const std::string answer = nt::Shell("dig @127.0.0.1 -p " + std::to_string(door) +
                                         " through.v2ray.test A +short +time=2 +tries=3");
    EXPECT_EQ(answer, "10.9.8.7\n") << dir_.Read("v2ray-udp.log");
    std::lock_guard lock(users_mu_);
    EXPECT_EQ(users_, std::set<std::string>{kUser}) << "flows are not the user's";
  }
}

}  // namespace
}  // namespace tarsel::listener::vless

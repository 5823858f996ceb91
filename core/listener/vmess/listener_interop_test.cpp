// VMess between the engine and v2ray, through the real tunnel and DIRECT to nginx and dnsmasq:
// v2ray's VMess outbound (behind a dokodemo-door inbound) through the engine's VMess server, its
// UDP (its streams are in listener/server_peers_interop_test.cpp); the
// engine's "vmess" proxy entry through v2ray's VMess inbounds (every body security with the
// AEAD and the legacy header over TCP, and TLS, WebSocket, WebSocket with TLS, TCP with the
// "http" header, HTTP/2 with TLS), UDP to dnsmasq; and the engine's client through its own
// server over gRPC, where the flow carries the user, and in every UDP encoding. Strangers and
// replayed requests are closed with nothing written.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <mutex>
#include <set>
#include <thread>

#include "adapter/outbound/register.h"
#include "adapter/outbound/sing_mux_for_test.h"
#include "adapter/parser.h"
#include "common/net/conn/run_for_test.h"
#include "common/structure/value.h"
#include "component/listen/handshake_timeout_for_test.h"
#include "context/cancel/context.h"
#include "listener/interop_for_test.h"
#include "listener/vmess/listener.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "transport/socks5/addr.h"
#include "transport/vmess/protocol/client.h"
#include "tunnel/direct_tunnel_for_test.h"
#include "tunnel/statistic/tracker.h"

namespace tarsel::listener::vmess {
namespace {

namespace asio = boost::asio;
namespace nt = nerovik::testing;
namespace engine = ::tarsel::tunnel;
namespace conn = common::net::conn;

constexpr char kUser[] = "alice";
constexpr char kUuid[] = "b831381d-6324-4d53-ad4f-8cda48b30811";
constexpr char kLegacyUuid[] = "27848739-7e62-4138-9fd3-098a63964b6b";
constexpr char kServerName[] = "vmess-server.nerovik.test";
constexpr size_t kFileSize = 300 * 1024;

class VmessTest : public interop::EngineFixture {
 protected:
  VmessTest() : EngineFixture("vmess-server") {}
  void SetUp() override {
    if (nt::FindProgram("v2ray").empty()) GTEST_SKIP() << "v2ray not installed";
    file_ = interop::WriteRandomFile(dir_, kFileSize, 7);
    interop::WriteServerCertificate(dir_, kServerName);
    ASSERT_TRUE(nginx_.Ready()) << nginx_.ErrorLog();
    RouteDirect(/*record_users=*/true);
    RunEngine();
  }
  void TearDown() override {
    servers_.clear();
    StopEngine();
  }

  VmessServer BaseConfig(bool tls) {
    VmessServer config;
    config.Enable = true;
    config.Listen = "127.0.0.1:" + std::to_string(nt::FreePort());
    config.Users = {{kUser, kUuid, 0}, {"bob", kLegacyUuid, 4}};
    if (tls) {
      config.Certificate = dir_.Read("cert.pem");
      config.PrivateKey = dir_.Read("key.pem");
    }
    return config;
  }

  uint16_t Serve(VmessServer config) {
    auto l = NewListener({ioc_.get_executor(), component::listen::NewListenConfig(), tunnel_, {}},
                         config);
    EXPECT_TRUE(l) << (l ? "" : l.error().text());
    if (!l) return 0;
    servers_.push_back(*l);
    return static_cast<uint16_t>(std::stoi(config.Listen.substr(config.Listen.rfind(':') + 1)));
  }

  // GET /file through the adapter; the body.
  std::string Fetch(const std::shared_ptr<constant::ProxyAdapter>& proxy,
                    std::function<void()> while_open = nullptr) {
    asio::io_context ioc;
    return conn::RunTask(ioc, [&]() -> conn::Task<std::string> {
      auto tcp = std::make_shared<constant::Metadata>();
      tcp->NetWork = constant::TCP;
      tcp->DstIP = asio::ip::address_v4::loopback();
      tcp->DstPort = nginx_.Port();
      auto stream = co_await proxy->DialContext(context::Context::Background(), tcp);
      if (!stream) co_return "dial: " + stream.error().text();
      (*stream)->SetDeadline(conn::Clock::now() + std::chrono::seconds(20));
      co_await (*stream)->Write(conn::Bytes("GET /file HTTP/1.0\r\nHost: x\r\n\r\n"));
      std::string response;
      std::vector<uint8_t> buf(16384);
      for (;;) {
        auto r = co_await (*stream)->Read(buf);
        response += conn::Text(std::span(buf).first(r.n));
        if (while_open) {
          while_open();
          while_open = nullptr;
        }
        if (r.err) break;
      }
      (*stream)->Close();
      proxy->Close();
      const size_t at = response.find("\r\n\r\n");
      co_return at == std::string::npos ? "no response: " + response.substr(0, 200)
                                        : response.substr(at + 4);
    }());
  }

  std::vector<std::shared_ptr<Listener>> servers_;
};

std::shared_ptr<constant::ProxyAdapter> Adapter(uint16_t port, const std::string& fields) {
  adapter::outbound::RegisterProxyTypes();
  auto entry =
      common::structure::FromJSON(R"({"name":"v","type":"vmess","server":"127.0.0.1","port":)" +
                                  std::to_string(port) + R"(,"udp":true)" + fields + "}");
  EXPECT_TRUE(entry.ok());
  auto proxy = adapter::ParseProxy(*entry);
  EXPECT_TRUE(proxy.ok()) << proxy.error().text();
  if (!proxy) return nullptr;
  return *proxy;
}

class OwnClientThroughV2ray : public VmessTest {
 protected:
  void SetUp() override {
    VmessTest::SetUp();
    if (IsSkipped()) return;
    const std::string clients = std::string(R"({"clients":[{"id":")") + kUuid +
                                R"(","alterId":0},{"id":")" + kLegacyUuid + R"(","alterId":4}]})";
    const std::string tls = std::string(R"("tlsSettings":{"certificates":[{"certificateFile":")") +
                            dir_.File("cert.pem") + R"(","keyFile":")" + dir_.File("key.pem") +
                            R"("}]})";
    auto inbound = [&](uint16_t port, const std::string& stream) {
      return R"({"listen":"127.0.0.1","port":)" + std::to_string(port) +
             R"(,"protocol":"vmess","settings":)" + clients + R"(,"streamSettings":)" + stream +
             "}";
    };
    const std::string config =
        R"({"log":{"loglevel":"warning"},"inbounds":[)" + inbound(tcp_, R"({"network":"tcp"})") +
        "," + inbound(tls_, R"({"network":"tcp","security":"tls",)" + tls + "}") + "," +
        inbound(ws_, R"({"network":"ws","wsSettings":{"path":"/vm"}})") + "," +
        inbound(ws_tls_,
                R"({"network":"ws","wsSettings":{"path":"/vm"},"security":"tls",)" + tls + "}") +
        "," +
        inbound(
            http_,
            R"({"network":"tcp","tcpSettings":{"header":{"type":"http","request":{"path":["/obfs"]}}}})") +
        "," +
        inbound(h2_, R"({"network":"h2","httpSettings":{"host":[")" + std::string(kServerName) +
                         R"("],"path":"/h2"},"security":"tls",)" + tls + "}") +
        R"(],"outbounds":[{"protocol":"freedom"}]})";
    v2ray_ = nt::PeerProcess({"v2ray", "-config", dir_.Write("server.json", config)},
                             {.log_file = dir_.File("v2ray-server.log"), .env = {}});
    for (uint16_t p : {tcp_, tls_, ws_, ws_tls_, http_, h2_})
      ASSERT_TRUE(v2ray_.WaitListening(p)) << dir_.Read("v2ray-server.log");
  }

  uint16_t tcp_ = nt::FreePort(), tls_ = nt::FreePort(), ws_ = nt::FreePort(),
           ws_tls_ = nt::FreePort(), http_ = nt::FreePort(), h2_ = nt::FreePort();
  nt::PeerProcess v2ray_;
  // Entry keys: the user with each header form, and TLS towards the inbounds that have it.
  const std::string aead = std::string(R"(,"uuid":")") + kUuid + R"(","alterId":0)";
  const std::string legacy = std::string(R"(,"uuid":")") + kLegacyUuid + R"(","alterId":4)";
  const std::string tls =
      std::string(R"(,"tls":true,"skip-cert-verify":true,"servername":")") + kServerName + "\"";
};

TEST_F(OwnClientThroughV2ray, DownloadsByteExact) {
  struct Case {
    std::string name;
    uint16_t port;
    std::string fields;
  };
  std::vector<Case> cases;
  for (const char* cipher :
       {"auto", "aes-128-gcm", "chacha20-poly1305", "aes-128-cfb", "none", "zero"}) {
    const std::string c = std::string(R"(,"cipher":")") + cipher + "\"";
    cases.push_back({std::string(cipher) + " aead", tcp_, aead + c});
    cases.push_back({std::string(cipher) + " legacy", tcp_, legacy + c});
  }
  cases.push_back({"padding", tcp_, aead + R"(,"cipher":"aes-128-gcm","global-padding":true)"});
  cases.push_back({"tls", tls_, aead + R"(,"cipher":"auto")" + tls});
  cases.push_back({"tls legacy", tls_, legacy + R"(,"cipher":"chacha20-poly1305")" + tls});
  cases.push_back(
      {"websocket", ws_, aead + R"(,"cipher":"auto","network":"ws","ws-opts":{"path":"/vm"})"});
  cases.push_back({"websocket tls", ws_tls_,
                   aead + R"(,"cipher":"auto","network":"ws","ws-opts":{"path":"/vm"})" + tls});
  cases.push_back(
      {"http header", http_,
       aead + R"(,"cipher":"aes-128-gcm","network":"http","http-opts":{"path":["/obfs"]})"});
  cases.push_back(
      {"http header legacy", http_,
       legacy + R"(,"cipher":"aes-128-cfb","network":"http","http-opts":{"path":["/obfs"]})"});
  cases.push_back(
      {"h2 tls", h2_, aead + R"(,"cipher":"auto","network":"h2","h2-opts":{"path":"/h2"})" + tls});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto proxy = Adapter(c.port, c.fields);
    ASSERT_TRUE(proxy);
    const std::string body = Fetch(proxy);
    EXPECT_EQ(body.size(), file_.size()) << body.substr(0, 300) << "\n"
                                         << dir_.Read("v2ray-server.log");
    EXPECT_TRUE(body == file_) << "downloaded bytes differ";
  }
}

// A DNS query over a VMess UDP stream of the engine's client, through v2ray, gets dnsmasq's
// answer: AEAD and legacy header over TCP, and over each other network.
TEST_F(OwnClientThroughV2ray, UdpDnsGetsDnsmasqAnswer) {
  const uint16_t dns_port = nt::FreePort();
  nt::PeerProcess dnsmasq(
      {"dnsmasq", "--no-daemon", "--no-resolv", "--no-hosts", "--conf-file=/dev/null",
       "--listen-address=127.0.0.1", "--bind-interfaces", "--user=root",
       "--port=" + std::to_string(dns_port), "--address=/through.vmess.test/10.9.8.7"},
      {.log_file = dir_.File("dnsmasq.log"), .env = {}});
  const std::vector<uint8_t> query = {0x12, 0x34, 1,   0,   0,   1,   0,   0,   0, 0,   0,   0,
                                      7,    't',  'h', 'r', 'o', 'u', 'g', 'h', 5, 'v', 'm', 'e',
                                      's',  's',  4,   't', 'e', 's', 't', 0,   0, 1,   0,   1};
  struct Case {
    std::string name;
    uint16_t port;
    std::string fields;
  };
  const Case cases[] = {
      {"tcp", tcp_, aead},
      {"tcp legacy", tcp_, legacy},
      {"tls", tls_, aead + tls},
      {"websocket", ws_, aead + R"(,"network":"ws","ws-opts":{"path":"/vm"})"},
      {"websocket tls", ws_tls_, aead + R"(,"network":"ws","ws-opts":{"path":"/vm"})" + tls},
      {"http header", http_, aead + R"(,"network":"http","http-opts":{"path":["/obfs"]})"},
      {"h2 tls", h2_, aead + R"(,"network":"h2","h2-opts":{"path":"/h2"})" + tls},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto proxy = Adapter(c.port, c.fields + R"(,"cipher":"auto")");
    ASSERT_TRUE(proxy);
    asio::io_context ioc;
    const bool answered = conn::RunTask(ioc, [&]() -> conn::Task<bool> {
      auto udp = std::make_shared<constant::Metadata>();
      udp->NetWork = constant::UDP;
      udp->DstIP = asio::ip::address_v4::loopback();
      udp->DstPort = dns_port;
      auto pc = co_await proxy->ListenPacketContext(context::Context::Background(), udp);
      EXPECT_TRUE(pc.ok()) << pc.error().text();
      if (!pc) co_return false;
      const conn::Addr dns = conn::Addr::Udp(asio::ip::address_v4::loopback(), dns_port);
      bool ok = false;
      // dnsmasq may still be starting: a few tries.
      for (int attempt = 0; attempt < 5 && !ok; ++attempt) {
        co_await (*pc)->WriteTo(query, dns);
        (*pc)->SetReadDeadline(conn::Clock::now() + std::chrono::seconds(2));
        std::vector<uint8_t> buf(1024);
        conn::ReadFromResult got = co_await (*pc)->ReadFrom(buf);
        ok = !got.err && got.n > 4 && buf[0] == 0x12 && buf[1] == 0x34 && buf[got.n - 4] == 10 &&
             buf[got.n - 1] == 7;
      }
      (*pc)->Close();
      co_return ok;
    }());
    EXPECT_TRUE(answered) << dir_.Read("v2ray-server.log");
  }
}

TEST_F(VmessTest, OwnClientOverGrpcCarriesTheUser) {
  VmessServer server = BaseConfig(true);
  server.GrpcServiceName = "vm.Tunnel";
  const uint16_t port = Serve(server);
  ASSERT_NE(port, 0);
  auto proxy =
      Adapter(port, std::string(R"(,"uuid":")") + kUuid +
                        R"(","alterId":0,"cipher":"auto","tls":true,)"
                        R"("skip-cert-verify":true,"servername":")" +
                        kServerName +
                        R"(","network":"grpc","grpc-opts":{"grpc-service-name":"vm.Tunnel"})");
  ASSERT_TRUE(proxy);
  size_t live = 0;
  const std::string body = Fetch(proxy, [&] {
    for (int i = 0; i < 50 && (live = interop::LiveFlows(stats_, kUser, constant::TCP)) < 1; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  EXPECT_EQ(body.size(), file_.size()) << body.substr(0, 300);
  EXPECT_TRUE(body == file_) << "downloaded bytes differ";
  EXPECT_EQ(live, 1u) << "the flow does not carry the user";
}

// Behind the listener's ShadowTLS layer (version 3, a TLS nginx speaking HTTP/2 as its site):
// the engine's client with "shadow-tls-opts" downloads byte-exact directly, over WebSocket
// (which runs over the camouflage without TLS of its own) and over gRPC.
TEST_F(VmessTest, OwnClientBehindShadowTLS) {
  nt::NginxServer site({.root = dir_.Path(),
                        .locations = "ssl_protocols TLSv1.2 TLSv1.3;",
                        .certificate = dir_.File("cert.pem"),
                        .key = dir_.File("key.pem"),
                        .http2 = true});
  ASSERT_TRUE(site.Ready()) << site.ErrorLog();
  struct Case {
    std::string name;
    std::string ws_path;
    std::string grpc_service;
    std::string client;
  };
  const Case cases[] = {
      {"direct", "", "", ""},
      {"websocket", "/vm", "", R"(,"network":"ws","ws-opts":{"path":"/vm"})"},
      {"grpc", "", "vm.Tunnel",
       R"(,"network":"grpc","grpc-opts":{"grpc-service-name":"vm.Tunnel"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VmessServer server = BaseConfig(false);
    server.WsPath = c.ws_path;
    server.GrpcServiceName = c.grpc_service;
    server.ShadowTLS.Enable = true;
    server.ShadowTLS.Version = 3;
    server.ShadowTLS.Users = {{"vmess-user", "vmess-layer"}};
    server.ShadowTLS.Handshake.Dest = "127.0.0.1:" + std::to_string(site.TlsPort());
    const uint16_t port = Serve(server);
    ASSERT_NE(port, 0);
    auto proxy = Adapter(port, std::string(R"(,"uuid":")") + kUuid +
                                   R"(","alterId":0,"cipher":"auto","tls":true,)"
                                   R"("skip-cert-verify":true,"servername":")" +
                                   kServerName +
                                   R"(","shadow-tls-opts":{"password":"vmess-layer","version":3})" +
                                   c.client);
    ASSERT_TRUE(proxy);
    const std::string body = Fetch(proxy);
    EXPECT_EQ(body.size(), file_.size()) << body.substr(0, 300);
    EXPECT_TRUE(body == file_) << "downloaded bytes differ";
  }
}

// The engine's client through its own server in each UDP encoding (v2ray's VMess inbound does
// not know the packet-addr destination, so the engine's server is its peer here): a DNS query
// gets dnsmasq's answer. A client that is no user is closed by the server after its hold for
// refused clients (a short one here); its writes then fail instead of being reported as sent,
// and its read ends.
TEST_F(VmessTest, OwnClientResolvesInEachUdpEncoding) {
  component::listen::testing::ShortHandshake short_handshake(std::chrono::milliseconds(300));
  const uint16_t dns_port = nt::FreePort();
  nt::PeerProcess dnsmasq(
      {"dnsmasq", "--no-daemon", "--no-resolv", "--no-hosts", "--conf-file=/dev/null",
       "--listen-address=127.0.0.1", "--bind-interfaces", "--user=root",
       "--port=" + std::to_string(dns_port), "--address=/through.vmess.test/10.9.8.7"},
      {.log_file = dir_.File("dnsmasq.log"), .env = {}});
  const std::vector<uint8_t> query = {0x56, 0x78, 1,   0,   0,   1,   0,   0,   0, 0,   0,   0,
                                      7,    't',  'h', 'r', 'o', 'u', 'g', 'h', 5, 'v', 'm', 'e',
                                      's',  's',  4,   't', 'e', 's', 't', 0,   0, 1,   0,   1};
  const uint16_t port = Serve(BaseConfig(false));
  ASSERT_NE(port, 0);
  struct Case {
    const char* name;
    std::string fields;
    bool user;
  };
  const std::string alice = std::string(R"(,"uuid":")") + kUuid + R"(","alterId":0)";
  const std::string bob = std::string(R"(,"uuid":")") + kLegacyUuid + R"(","alterId":4)";
  const std::string stranger = R"(,"uuid":"0e7b6c1a-58f4-4a43-9d0b-5c2a7a8f1d11","alterId":0)";
  const Case cases[] = {
      {"own packet stream", alice, true},
      {"own packet stream, legacy", bob, true},
      {"xudp", alice + R"(,"xudp":true)", true},
      {"packet-addr", alice + R"(,"packet-addr":true)", true},
      {"packet-addr, legacy", bob + R"(,"packet-encoding":"packetaddr")", true},
      {"packet-addr, no user", stranger + R"(,"packet-addr":true)", false},
      {"own packet stream, no user", stranger, false},
  };
  const conn::Addr dns = conn::Addr::Udp(asio::ip::address_v4::loopback(), dns_port);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto proxy = Adapter(port, c.fields + R"(,"cipher":"auto")");
    ASSERT_TRUE(proxy);
    asio::io_context ioc;
    conn::RunTask(ioc, [&]() -> conn::Task<void> {
      auto udp = std::make_shared<constant::Metadata>();
      udp->NetWork = constant::UDP;
      udp->DstIP = asio::ip::address_v4::loopback();
      udp->DstPort = dns_port;
      auto pc = co_await proxy->ListenPacketContext(context::Context::Background(), udp);
      EXPECT_TRUE(pc.ok()) << pc.error().text();
      if (!pc) co_return;
      std::vector<uint8_t> buf(1024);
      if (c.user) {
        bool answered = false;
        // dnsmasq may still be starting: a few tries.
        for (int attempt = 0; attempt < 5 && !answered; ++attempt) {
          co_await (*pc)->WriteTo(query, dns);
          (*pc)->SetReadDeadline(conn::Clock::now() + std::chrono::seconds(2));
          conn::ReadFromResult got = co_await (*pc)->ReadFrom(buf);
          answered = !got.err && got.n > 4 && buf[0] == 0x56 && buf[1] == 0x78 &&
                     buf[got.n - 4] == 10 && buf[got.n - 1] == 7;
          if (answered) {
            EXPECT_EQ(got.addr.Port(), dns_port) << "the answer names its sender";
          }
        }
        EXPECT_TRUE(answered);
      } else {
        co_await (*pc)->WriteTo(query, dns);
        (*pc)->SetReadDeadline(conn::Clock::now() + std::chrono::seconds(5));
        conn::ReadFromResult got = co_await (*pc)->ReadFrom(buf);
        EXPECT_TRUE(got.err) << "the server answered a stranger";
        // The server has closed: a write may still reach the socket buffer once, but no
        // later one is reported as sent, and none waits (the deadline only ends the test).
        int failed = 0;
        for (int attempt = 0; attempt < 5 && failed < 3; ++attempt) {
          (*pc)->SetWriteDeadline(conn::Clock::now() + std::chrono::seconds(2));
          conn::IoResult w = co_await (*pc)->WriteTo(query, dns);
          if (w.err) {
            ++failed;
            EXPECT_FALSE(Is(w.err, conn::kTimeout)) << "a write waited: " << w.err.text();
          }
          asio::steady_timer pause(co_await asio::this_coro::executor,
                                   std::chrono::milliseconds(50));
          co_await pause.async_wait(asio::use_awaitable);
        }
        EXPECT_EQ(failed, 3) << "writes after the server closed are reported as sent";
      }
      (*pc)->Close();
      proxy->Close();
    }());
  }
}

// A stream that keeps a copy of every byte written on it.
class Recording : public conn::Conn {
 public:
  explicit Recording(conn::ConnPtr below) : below_(std::move(below)) {}
  conn::Executor get_executor() override { return below_->get_executor(); }
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override { return below_->Read(p); }
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override {
    written.insert(written.end(), p.begin(), p.end());
    return below_->Write(p);
  }
  Error Close() override { return below_->Close(); }
  conn::Addr LocalAddr() override { return below_->LocalAddr(); }
  conn::Addr RemoteAddr() override { return below_->RemoteAddr(); }
  Error SetReadDeadline(conn::Deadline t) override { return below_->SetReadDeadline(t); }
  Error SetWriteDeadline(conn::Deadline t) override { return below_->SetWriteDeadline(t); }

  std::vector<uint8_t> written;

 private:
  conn::ConnPtr below_;
};

// What a connection reads until its end: the bytes and how it ended.
conn::Task<std::pair<std::string, Error>> ReadToEnd(conn::Conn& c) {
  c.SetReadDeadline(conn::Clock::now() + std::chrono::seconds(10));
  std::string got;
  std::vector<uint8_t> buf(16384);
  for (;;) {
    conn::IoResult r = co_await c.Read(buf);
    got += conn::Text(std::span(buf).first(r.n));
    if (r.err) co_return std::pair{got, r.err};
  }
}

// Requests the server does not serve get nothing written back, and the connection ends after
// the server's hold for refused clients (a short one here): a client that is no user, and a
// request sent again byte for byte after its first sending was served, with the AEAD header
// and with the legacy one.
TEST_F(VmessTest, RefusedRequestsCloseWithNothingWritten) {
  component::listen::testing::ShortHandshake short_handshake(std::chrono::milliseconds(300));
  const uint16_t port = Serve(BaseConfig(false));
  ASSERT_NE(port, 0);
  const auto nginx = *transport::socks5::ParseAddr("127.0.0.1:" + std::to_string(nginx_.Port()));
  const std::string get = "GET /file HTTP/1.0\r\nHost: x\r\n\r\n";
  struct Case {
    const char* name;
    const char* uuid;
    int alter_id;
    bool replay;  // else the client itself is refused
  };
  const Case cases[] = {
      {"no user", "0e7b6c1a-58f4-4a43-9d0b-5c2a7a8f1d11", 0, false},
      {"no user, legacy", "0e7b6c1a-58f4-4a43-9d0b-5c2a7a8f1d11", 4, false},
      {"replayed", kUuid, 0, true},
      {"replayed, legacy", kLegacyUuid, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = transport::vmess::protocol::Client::New(
        {.user_id = c.uuid, .security = "aes-128-gcm", .alter_id = c.alter_id});
    ASSERT_TRUE(client.ok());
    asio::io_context ioc;
    conn::RunTask(ioc, [&]() -> conn::Task<void> {
      const asio::ip::tcp::endpoint server(asio::ip::address_v4::loopback(), port);
      auto first = co_await conn::DialTcp(server);
      EXPECT_TRUE(first.ok());
      if (!first) co_return;
      auto recording = std::make_shared<Recording>(*first);
      auto stream = co_await client->StreamConn(recording, nginx, true);
      EXPECT_TRUE(stream.ok());
      if (!stream) co_return;
      co_await (*stream)->Write(conn::Bytes(get));
      std::pair<std::string, Error> got = co_await ReadToEnd(**stream);
      (*stream)->Close();
      if (c.replay) {
        EXPECT_NE(got.first.find(file_.substr(0, 64)), std::string::npos) << "not served first";
        auto again = co_await conn::DialTcp(server);
        EXPECT_TRUE(again.ok());
        if (!again) co_return;
        co_await (*again)->Write(recording->written);
        got = co_await ReadToEnd(**again);
        (*again)->Close();
      }
      EXPECT_EQ(got.first.size(), 0u);
      EXPECT_FALSE(Is(got.second, conn::kTimeout)) << "the server kept the connection open";
    }());
  }
}

// 20 downloads at once through the engine's entry with "smux" ride one carrier into the
// server's shared handler and arrive byte-exact; a server that requires padding serves no
// unpadded carrier.
TEST_F(VmessTest, MultiplexedDownloadsShareOneCarrier) {
  struct Case {
    std::string protocol;
    bool client_padding;
    bool server_requires_padding;
    bool served;
  };
  const Case cases[] = {{"smux", false, false, true},
                        {"yamux", true, true, true},
                        {"smux", false, true, false},
                        {"h2mux", false, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol + (c.client_padding ? " padded" : " unpadded") +
                 (c.server_requires_padding ? ", padding required" : ""));
    // Declared first so it outlives the entry.
    asio::io_context ioc;
    auto config = BaseConfig(false);
    config.MuxOption.Padding = c.server_requires_padding;
    const uint16_t port = Serve(config);
    ASSERT_NE(port, 0);
    auto proxy = Adapter(port, std::string(R"(,"uuid":")") + kUuid +
                                   R"(","alterId":0,"cipher":"auto",)"
                                   R"("smux":{"enabled":true,"max-connections":1,"protocol":")" +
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
TEST_F(VmessTest, BrutalMultiplexingRefused) {
  auto config = BaseConfig(false);
  config.MuxOption.Brutal.Enabled = true;
  auto l =
      NewListener({ioc_.get_executor(), component::listen::NewListenConfig(), tunnel_, {}}, config);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().text(), "TCP Brutal is only supported on Linux");
}

// v2ray's VMess outbound carries a dokodemo-door inbound's UDP to dnsmasq through the server,
// with "mux" off (VMess UDP, command 2) and on (Mux.Cool UDP sub-connections): dig gets dnsmasq's
// answer, and the flows are the user's.
TEST_F(VmessTest, V2rayClientUdpGetsDnsmasqAnswer) {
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
    VmessServer server = BaseConfig(false);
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
            R"(,"network":"tcp,udp"}}],"outbounds":[{"protocol":"vmess","settings":{"vnext":[{"address":"127.0.0.1","port":)" +
            std::to_string(port) + R"(,"users":[{"id":")" + std::string(kUuid) +
            R"(","alterId":0,"security":"aes-128-gcm"}]}]},"streamSettings":{"network":"tcp"})" +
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
}  // namespace tarsel::listener::vmess

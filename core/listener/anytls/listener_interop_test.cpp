// Clients reach nginx and dnsmasq through the engine's AnyTLS server, the real tunnel and
// DIRECT: curl through a mixed port whose tunnel sends everything to the engine's AnyTLS
// outbound, the outbound's UDP-over-TCP streams, and a hand-driven client whose
// authentication arrives in pieces.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <thread>

#include "adapter/inbound/policy.h"
#include "adapter/outbound/anytls.h"
#include "adapter/outbound/register.h"
#include "adapter/parser.h"
#include "adapter/proxy.h"
#include "common/net/conn/run_for_test.h"
#include "common/net/conn/tcp_conn.h"
#include "common/structure/value.h"
#include "component/listen/inbound_connections.h"
#include "context/cancel/context.h"
#include "listener/anytls/listener.h"
#include "listener/interop_for_test.h"
#include "listener/mixed/mixed.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "transport/anytls/client.h"
#include "transport/anytls/session/recording_conn_for_test.h"
#include "transport/anytls/session/session.h"
#include "transport/shadowtls/server_for_test.h"
#include "transport/vmess/tls.h"
#include "tunnel/direct_tunnel_for_test.h"
#include "tunnel/fakes_for_test.h"
#include "tunnel/statistic/tracker.h"

namespace tarsel::listener::anytls {
namespace {

namespace asio = boost::asio;
namespace nt = nerovik::testing;
namespace engine = ::tarsel::tunnel;
namespace session = transport::anytls::session;
namespace conn = common::net::conn;
using conn::Task;

constexpr char kUser[] = "alice";
constexpr char kPassword[] = "anytls-listener-secret";
constexpr char kServerName[] = "anytls-server.nerovik.test";
constexpr size_t kFileSize = 300 * 1024;
constexpr char kQueryName[] = "through.anytls.test";

Task<void> Pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

class AnyTLSServerTest : public interop::EngineFixture {
 protected:
  AnyTLSServerTest() : EngineFixture("anytls-server") {}
  void SetUp() override {
    file_ = interop::WriteRandomFile(dir_, kFileSize, 7);
    interop::WriteServerCertificate(dir_, kServerName);
    ASSERT_TRUE(nginx_.Ready()) << nginx_.ErrorLog();
    RouteDirect();
    RunEngine();
  }
  void TearDown() override {
    servers_.clear();
    StopEngine();
  }

  AnyTLSServer BaseConfig(uint16_t port) {
    AnyTLSServer config;
    config.Enable = true;
    config.Listen = "127.0.0.1:" + std::to_string(port);
    config.Users = {{kUser, kPassword}, {"bob", "other"}};
    config.Certificate = dir_.Read("cert.pem");
    config.PrivateKey = dir_.Read("key.pem");
    return config;
  }

  uint16_t Serve(AnyTLSServer config) {
    auto l = NewListener({ioc_.get_executor(), component::listen::NewListenConfig(), tunnel_, {}},
                         config);
    EXPECT_TRUE(l) << (l ? "" : l.error().text());
    if (!l) return 0;
    servers_.push_back(*l);
    return static_cast<uint16_t>(std::stoi(config.Listen.substr(config.Listen.rfind(':') + 1)));
  }

  std::shared_ptr<constant::ProxyAdapter> OwnAdapter(uint16_t port, const std::string& extra = "") {
    adapter::outbound::RegisterProxyTypes();
    auto entry = common::structure::FromJSON(
        R"({"name":"a","type":"anytls","server":"127.0.0.1","port":)" + std::to_string(port) +
        R"(,"password":")" + kPassword + R"(","sni":")" + kServerName +
        R"(","skip-cert-verify":true,"udp":true)" + extra + "}");
    EXPECT_TRUE(entry.ok());
    auto proxy = adapter::ParseProxy(*entry);
    EXPECT_TRUE(proxy.ok()) << proxy.error().text();
    if (!proxy) return nullptr;
    return *proxy;
  }

  // The client-side ports of the established connections to `port`.
  static std::string ClientPorts(uint16_t port) {
    return nt::Shell("ss -Htn state established '( dport = :" + std::to_string(port) +
                     " )' | awk '{print $3}' | sort");
  }

  std::vector<std::shared_ptr<Listener>> servers_;
};

// Two curls in a row through a mixed port whose tunnel sends everything to the AnyTLS
// outbound: both downloads are byte-exact and ride one TCP connection to the server, which
// stays open, idle in the pool, between and after them. With "disable-reuse" each download
// has its own connection, closed with its stream.
TEST_F(AnyTLSServerTest, CurlsInARowShareOneConnection) {
  struct Case {
    std::string name;
    std::string extra;
    bool reuse;
  };
  const Case cases[] = {{"reuse", "", true}, {"disable-reuse", R"(,"disable-reuse":true)", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t port = Serve(BaseConfig(nt::FreePort()));
    ASSERT_NE(port, 0);
    auto anytls = OwnAdapter(port, c.extra);
    ASSERT_TRUE(anytls);
    engine::statistic::Manager client_stats;
    auto client_tunnel = std::make_shared<engine::Tunnel>();
    client_tunnel->SetManager(&client_stats);
    client_tunnel->SetExecutor(ioc_.get_executor());
    client_tunnel->UpdateProxies({{"AnyTLS", adapter::NewProxy(anytls)}}, {});
    client_tunnel->UpdateRules(
        {std::make_shared<engine::testing::FakeRule>(constant::RuleType::Match, "", "AnyTLS")}, {},
        {});
    client_tunnel->OnRunning();
    // Local clients of the mixed port are let in.
    adapter::inbound::SetAllowedIPs({*adapter::inbound::ParsePrefix("0.0.0.0/0")});
    const uint16_t mixed_port = nt::FreePort();
    auto mixed = sockets::StartProxyOn(mixed::kProxyKind, ioc_.get_executor(),
                                       "127.0.0.1:" + std::to_string(mixed_port), client_tunnel);
    ASSERT_TRUE(mixed) << mixed.error().text();
    std::vector<std::string> ports;
    for (int i = 0; i < 2; ++i) {
      const std::string out = dir_.File("curl.out");
      std::remove(out.c_str());
      const std::string log =
          nt::Shell("curl -sS -m 20 --socks5-hostname 127.0.0.1:" + std::to_string(mixed_port) +
                    " -o " + out + " " + nginx_.Url("/file") + " 2>&1");
      const std::string body = dir_.Read("curl.out");
      EXPECT_EQ(body.size(), file_.size()) << log;
      EXPECT_TRUE(body == file_) << "download " << i << " differs";
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ports.push_back(ClientPorts(port));
    }
    if (c.reuse) {
      EXPECT_EQ(std::count(ports[0].begin(), ports[0].end(), '\n'), 1) << ports[0];
      EXPECT_EQ(ports[0], ports[1]) << "the second curl used another connection";
    } else {
      EXPECT_EQ(ports[0], "");
      EXPECT_EQ(ports[1], "");
    }
    (*mixed)->Close();
    anytls->Close();
  }
}

// DNS queries to dnsmasq over a UDP-over-TCP stream of the outbound are answered.
TEST_F(AnyTLSServerTest, DnsOverUdpOverTcp) {
  const uint16_t dns_port = nt::FreePort();
  nt::PeerProcess dnsmasq(
      {"dnsmasq", "--no-daemon", "--no-resolv", "--no-hosts", "--conf-file=/dev/null",
       "--listen-address=127.0.0.1", "--bind-interfaces", "--user=root",
       "--port=" + std::to_string(dns_port), std::string("--address=/") + kQueryName + "/10.9.8.7"},
      {.log_file = dir_.File("dnsmasq.log"), .env = {}});
  const uint16_t port = Serve(BaseConfig(nt::FreePort()));
  ASSERT_NE(port, 0);
  // The adapter's session keeps a timer of this context: the context must outlive it.
  asio::io_context ioc;
  auto proxy = OwnAdapter(port);
  ASSERT_TRUE(proxy);
  bool answered = false;
  conn::RunTask(ioc, [&]() -> Task<void> {
    auto udp = std::make_shared<constant::Metadata>();
    udp->NetWork = constant::UDP;
    udp->DstIP = asio::ip::address_v4::loopback();
    udp->DstPort = dns_port;
    auto pc = co_await proxy->ListenPacketContext(context::Context::Background(), udp);
    EXPECT_TRUE(pc.ok()) << pc.error().text();
    if (!pc) co_return;
    const conn::Addr dns = conn::Addr::Udp(asio::ip::address_v4::loopback(), dns_port);
    for (int attempt = 0; attempt < 5 && !answered; ++attempt) {
      const std::vector<uint8_t> q =
          interop::DnsQuery(kQueryName, static_cast<uint16_t>(0x4100 + attempt));
      co_await (*pc)->WriteTo(q, dns);
      (*pc)->SetReadDeadline(conn::Clock::now() + std::chrono::seconds(2));
      std::vector<uint8_t> buf(1024);
      conn::ReadFromResult got = co_await (*pc)->ReadFrom(buf);
      answered = !got.err && got.n > 4 && buf[0] == q[0] && buf[1] == q[1] &&
                 buf[got.n - 4] == 10 && buf[got.n - 1] == 7;
    }
    (*pc)->Close();
    proxy->Close();
  }());
  EXPECT_TRUE(answered) << dir_.Read("dnsmasq.log");
}

// AnyTLS behind ShadowTLS version 3: the outbound's "shadow-tls-opts" make its stream a
// ShadowTLS one (camouflage handshake with a TLS nginx), the engine's ShadowTLS server hands
// the recognised stream to an AnyTLS listener without TLS of its own, and a download from
// nginx arrives byte-exact.
TEST_F(AnyTLSServerTest, BehindShadowTLS) {
  namespace stls = transport::shadowtls;
  constexpr char kCamouflagePassword[] = "anytls-behind-shadowtls";
  nt::NginxServer site({.root = dir_.Path(),
                        .locations = "ssl_protocols TLSv1.2 TLSv1.3;",
                        .certificate = dir_.File("cert.pem"),
                        .key = dir_.File("key.pem")});
  ASSERT_TRUE(site.Ready()) << site.ErrorLog();
  AnyTLSServer bare = BaseConfig(nt::FreePort());
  bare.Certificate.clear();
  bare.PrivateKey.clear();
  bare.AllowInsecure = true;
  const uint16_t anytls_port = Serve(bare);
  ASSERT_NE(anytls_port, 0);

  // The ShadowTLS server keeps to one thread of its own.
  asio::io_context camouflage_ioc;
  auto camouflage_work = asio::make_work_guard(camouflage_ioc);
  std::vector<stls::User> users = {{"anytls", kCamouflagePassword}};
  auto config = stls::NewServerConfig(
      3, "", users, {"127.0.0.1:" + std::to_string(site.TlsPort()), stls::testing::LoopbackDial()},
      std::nullopt, false, 0);
  ASSERT_TRUE(config.ok()) << config.error().text();
  stls::testing::TestServer camouflage(camouflage_ioc, *config,
                                       stls::testing::TestServer::RelayTo(anytls_port));
  std::thread camouflage_thread([&] { camouflage_ioc.run(); });

  asio::io_context ioc;
  auto proxy = OwnAdapter(camouflage.Port(), std::string(R"(,"client-fingerprint":"chrome",)") +
                                                 R"("shadow-tls-opts":{"password":")" +
                                                 kCamouflagePassword + R"(","version":3})");
  ASSERT_TRUE(proxy);
  std::string body = conn::RunTask(ioc, [&]() -> Task<std::string> {
    auto metadata = std::make_shared<constant::Metadata>();
    metadata->NetWork = constant::TCP;
    metadata->DstIP = asio::ip::address_v4::loopback();
    metadata->DstPort = nginx_.Port();
    auto c = co_await proxy->DialContext(context::Context::Background(), metadata);
    if (!c) co_return "dial: " + c.error().text();
    (*c)->SetDeadline(conn::Clock::now() + std::chrono::seconds(20));
    const std::string request = "GET /file HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    co_await (*c)->Write(conn::Bytes(request));
    std::string response;
    std::vector<uint8_t> buf(16 * 1024);
    for (;;) {
      conn::IoResult r = co_await (*c)->Read(buf);
      response.append(buf.begin(), buf.begin() + static_cast<long>(r.n));
      if (r.err) break;
    }
    (*c)->Close();
    proxy->Close();
    const size_t at = response.find("\r\n\r\n");
    co_return at == std::string::npos ? response : response.substr(at + 4);
  }());
  EXPECT_EQ(body.size(), file_.size()) << body.substr(0, 200);
  EXPECT_TRUE(body == file_);
  EXPECT_TRUE(camouflage.Errors().empty()) << camouflage.Errors().front();
  camouflage.Stop();
  camouflage_work.reset();
  camouflage_thread.join();
}

// The listener's own ShadowTLS layer ("shadow-tls" version 3, nginx as its site, reached
// through the tunnel): the AnyTLS outbound with "shadow-tls-opts" downloads through it, while
// curl at the same port meets nginx (its certificate verified for the site's name) and the
// server logs the fallback.
TEST_F(AnyTLSServerTest, ListenerShadowTLSLayer) {
  constexpr char kLayerPassword[] = "listener-layer-secret";
  nt::NginxServer site({.root = dir_.Path(),
                        .locations = "ssl_protocols TLSv1.2 TLSv1.3;",
                        .certificate = dir_.File("cert.pem"),
                        .key = dir_.File("key.pem")});
  ASSERT_TRUE(site.Ready()) << site.ErrorLog();
  engine::testing::LogLines logs;
  AnyTLSServer config = BaseConfig(nt::FreePort());
  config.Certificate.clear();
  config.PrivateKey.clear();
  config.ShadowTLS.Enable = true;
  config.ShadowTLS.Version = 3;
  config.ShadowTLS.Users = {{"someone", "another-secret"}, {"layer-user", kLayerPassword}};
  config.ShadowTLS.Handshake.Dest = "127.0.0.1:" + std::to_string(site.TlsPort());
  const uint16_t port = Serve(config);
  ASSERT_NE(port, 0);

  asio::io_context ioc;
  auto proxy = OwnAdapter(port, std::string(R"(,"shadow-tls-opts":{"password":")") +
                                    kLayerPassword + R"(","version":3})");
  ASSERT_TRUE(proxy);
  std::string body = conn::RunTask(ioc, [&]() -> Task<std::string> {
    auto metadata = std::make_shared<constant::Metadata>();
    metadata->NetWork = constant::TCP;
    metadata->DstIP = asio::ip::address_v4::loopback();
    metadata->DstPort = nginx_.Port();
    auto c = co_await proxy->DialContext(context::Context::Background(), metadata);
    if (!c) co_return "dial: " + c.error().text();
    (*c)->SetDeadline(conn::Clock::now() + std::chrono::seconds(20));
    const std::string request = "GET /file HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    co_await (*c)->Write(conn::Bytes(request));
    std::string response;
    std::vector<uint8_t> buf(16 * 1024);
    for (;;) {
      conn::IoResult r = co_await (*c)->Read(buf);
      response.append(buf.begin(), buf.begin() + static_cast<long>(r.n));
      if (r.err) break;
    }
    (*c)->Close();
    proxy->Close();
    const size_t at = response.find("\r\n\r\n");
    co_return at == std::string::npos ? response : response.substr(at + 4);
  }());
  EXPECT_EQ(body.size(), file_.size()) << body.substr(0, 200);
  EXPECT_TRUE(body == file_);

  const std::string p = std::to_string(port);
  const std::string got =
      nt::Shell("curl -sS --max-time 20 -o /dev/null -w '%{http_code} %{size_download}' --cacert " +
                dir_.File("cert.pem") + " --resolve " + kServerName + ":" + p +
                ":127.0.0.1 https://" + kServerName + ":" + p + "/file 2>&1");
  EXPECT_EQ(got, "200 " + std::to_string(file_.size()));
  logs.Lines("shadow-tls: connection relayed to fallback");
  EXPECT_TRUE(logs.Has("shadow-tls: connection relayed to fallback"));
}

// A hand-driven client over TLS: the authentication message written in pieces with pauses
// between them (as a slow network delivers it) is accepted, and the session that follows
// carries a request to nginx; the first session write is 100 to 399 bytes. A wrong digest, a
// header cut short, or one that stops coming ends the connection with nothing written back.
TEST_F(AnyTLSServerTest, AuthenticationInPieces) {
  struct Case {
    std::string name;
    std::string password;
    std::vector<size_t> pieces;  // sizes of the writes of the 64-byte authentication message
    bool cut_short;
    bool served;
  };
  const Case cases[] = {
      {"digest and padding apart", kPassword, {32, 32}, false, true},
      {"byte by byte around the length", kPassword, {31, 1, 1, 1, 30}, false, true},
      {"whole", kPassword, {64}, false, true},
      {"unknown digest", "not-a-user", {64}, false, false},
      {"cut in the padding", kPassword, {40}, true, false},
      // Still open, the rest never sent: closed at the handshake deadline.
      {"stalled in the padding", kPassword, {40}, false, false},
      {"stalled in the length", kPassword, {33}, false, false},
  };
  // Short enough for the stalled cases' reads below, long enough for the pauses between pieces.
  component::listen::SetHandshakeTimeout(std::chrono::milliseconds(1000));
  const uint16_t port = Serve(BaseConfig(nt::FreePort()));
  ASSERT_NE(port, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context ioc;
    std::string response;
    size_t answered = 0;
    auto writes = std::make_shared<std::vector<size_t>>();
    conn::RunTask(ioc, [&]() -> Task<void> {
      auto raw = co_await conn::DialTcp({asio::ip::address_v4::loopback(), port});
      EXPECT_TRUE(raw.ok());
      if (!raw) co_return;
      transport::vmess::TLSConfig tls;
      tls.Host = kServerName;
      tls.SkipCertVerify = true;
      auto s = co_await transport::vmess::StreamTLSConn(nullptr, *raw, tls);
      EXPECT_TRUE(s.ok()) << s.error().text();
      if (!s) co_return;
      const std::vector<uint8_t> auth =
          transport::anytls::AuthMessage(transport::anytls::DigestOf(c.password), 30);
      size_t at = 0;
      for (size_t piece : c.pieces) {
        const std::vector<uint8_t> part(auth.begin() + static_cast<std::ptrdiff_t>(at),
                                        auth.begin() + static_cast<std::ptrdiff_t>(at + piece));
        co_await (*s)->Write(part);
        at += piece;
        co_await Pause(std::chrono::milliseconds(50));
      }
      if (!c.served) {
        if (c.cut_short) (*raw)->CloseWrite();
        (*s)->SetReadDeadline(conn::Clock::now() + std::chrono::seconds(10));
        std::vector<uint8_t> buf(1024);
        for (;;) {
          auto r = co_await (*s)->Read(buf);
          answered += r.n;
          if (r.err) {
            EXPECT_FALSE(Is(r.err, conn::kTimeout)) << "the server kept the connection open";
            break;
          }
        }
        co_return;
      }
      session::SessionOptions options;
      options.is_client = true;
      options.padding = std::make_shared<transport::anytls::padding::Scheme>();
      auto carrier = std::make_shared<session::testing::RecordingConn>(*s, writes);
      auto sess = std::make_shared<session::Session>(carrier, std::move(options));
      sess->Start();
      auto stream = co_await sess->OpenStream();
      EXPECT_TRUE(stream.ok());
      if (!stream) co_return;
      std::vector<uint8_t> open = {1,
                                   127,
                                   0,
                                   0,
                                   1,
                                   static_cast<uint8_t>(nginx_.Port() >> 8),
                                   static_cast<uint8_t>(nginx_.Port())};
      co_await (*stream)->Write(open);
      const std::string get = "GET /file HTTP/1.0\r\nHost: x\r\n\r\n";
      co_await (*stream)->Write(conn::Bytes(get));
      (*stream)->SetReadDeadline(conn::Clock::now() + std::chrono::seconds(20));
      std::vector<uint8_t> buf(16384);
      for (;;) {
        auto r = co_await (*stream)->Read(buf);
        response += conn::Text(std::span(buf).first(r.n));
        if (r.err) {
          EXPECT_TRUE(Is(r.err, conn::kEOF)) << r.err.text();
          break;
        }
      }
      sess->Close();
    }());
    if (!c.served) {
      EXPECT_EQ(answered, 0u);
      continue;
    }
    const size_t body = response.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_TRUE(response.substr(body + 4) == file_) << "downloaded bytes differ";
    ASSERT_FALSE(writes->empty());
    EXPECT_GE(writes->front(), 100u);
    EXPECT_LT(writes->front(), 400u);
  }
  component::listen::SetHandshakeTimeout(component::listen::kHandshakeTimeout);
}

// What New refuses, with the words it uses.
TEST_F(AnyTLSServerTest, RefusedSettings) {
  struct Case {
    std::string name;
    std::function<void(AnyTLSServer&)> change;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"no security",
       [](AnyTLSServer& c) {
         c.Certificate.clear();
         c.PrivateKey.clear();
       },
       "disallow using AnyTLS without certificates/shadow-tls/res-tls/jls/allow-insecure config"},
      {"no security, insecure allowed",
       [](AnyTLSServer& c) {
         c.Certificate.clear();
         c.PrivateKey.clear();
         c.AllowInsecure = true;
       },
       ""},
      {"scheme without stop", [](AnyTLSServer& c) { c.PaddingScheme = "0=30-30"; },
       "incorrect padding scheme format"},
      {"stop not a whole number", [](AnyTLSServer& c) { c.PaddingScheme = "stop=x"; },
       "incorrect padding scheme format"},
      {"stop alone", [](AnyTLSServer& c) { c.PaddingScheme = "stop=3"; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnyTLSServer config = BaseConfig(nt::FreePort());
    c.change(config);
    auto l = NewListener({ioc_.get_executor(), component::listen::NewListenConfig(), tunnel_, {}},
                         config);
    if (c.error.empty()) {
      EXPECT_TRUE(l) << (l ? "" : l.error().text());
    } else {
      ASSERT_FALSE(l);
      EXPECT_EQ(l.error().text(), c.error);
    }
  }
}

}  // namespace
}  // namespace tarsel::listener::anytls

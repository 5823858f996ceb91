// Clients reach nginx and dnsmasq through the engine's Trojan server, the real tunnel and
// DIRECT: the engine's own Trojan outbound (streams and UDP associations, directly, over
// WebSocket with early data, over gRPC, behind ShadowTLS or REALITY, and through nginx's
// WebSocket Upgrade proxy). Debian's `trojan` and v2ray's Trojan outbound are in
// listener/server_peers_interop_test.cpp.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <boost/asio/io_context.hpp>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <thread>

#include "adapter/outbound/register.h"
#include "adapter/outbound/sing_mux_for_test.h"
#include "adapter/parser.h"
#include "adapter/proxy.h"
#include "common/convert/base64.h"
#include "common/net/conn/run_for_test.h"
#include "common/structure/value.h"
#include "component/ca/cert_pool.h"
#include "component/listen/handshake_timeout_for_test.h"
#include "context/cancel/context.h"
#include "listener/interop_for_test.h"
#include "listener/trojan/listener.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "transport/mux/session.h"
#include "transport/socks5/addr.h"
#include "transport/trojan/header.h"
#include "transport/trojan/key.h"
#include "transport/vmess/tls.h"
#include "tunnel/direct_tunnel_for_test.h"
#include "tunnel/fakes_for_test.h"
#include "tunnel/statistic/tracker.h"

namespace tarsel::listener::trojan {
namespace {

namespace asio = boost::asio;
namespace nt = nerovik::testing;
namespace engine = ::tarsel::tunnel;
namespace conn = common::net::conn;

constexpr char kUser[] = "alice";
constexpr char kPassword[] = "trojan-listener-secret";
constexpr char kServerName[] = "trojan-server.nerovik.test";
constexpr size_t kFileSize = 300 * 1024;
constexpr char kQueryName[] = "through.trojan.test";

struct HttpTransportCase;

class TrojanServerTest : public interop::EngineFixture {
 protected:
  TrojanServerTest() : EngineFixture("trojan-server") {}
  // With `layer`, the server puts that layer (ShadowTLS or REALITY) in front instead of its
  // certificate.
  void DownloadThroughHttpTransports(std::span<const HttpTransportCase> cases,
                                     const std::function<void(TrojanServer&)>& layer = nullptr);
  void SetUp() override {
    file_ = interop::WriteRandomFile(dir_, kFileSize, 5);
    interop::WriteServerCertificate(dir_, kServerName);
    ASSERT_TRUE(nginx_.Ready()) << nginx_.ErrorLog();
    RouteDirect();
    RunEngine();
  }
  void TearDown() override {
    servers_.clear();
    StopEngine();
  }

  TrojanServer BaseConfig(uint16_t port) {
    TrojanServer config;
    config.Enable = true;
    config.Listen = "127.0.0.1:" + std::to_string(port);
    config.Users = {{kUser, kPassword}, {"bob", "other"}};
    // PEM text: certificate paths must lie under the engine's home directory.
    config.Certificate = dir_.Read("cert.pem");
    config.PrivateKey = dir_.Read("key.pem");
    return config;
  }

  uint16_t Serve(TrojanServer config) {
    auto l = NewListener({ioc_.get_executor(), component::listen::NewListenConfig(), tunnel_, {}},
                         config);
    EXPECT_TRUE(l) << (l ? "" : l.error().text());
    if (!l) return 0;
    servers_.push_back(*l);
    return static_cast<uint16_t>(std::stoi(config.Listen.substr(config.Listen.rfind(':') + 1)));
  }

  // curl for /file through `proxy_args`; the body.
  std::string Curl(const std::string& url, const std::string& proxy_args) {
    const std::string out = dir_.File("curl.out");
    std::remove(out.c_str());
    nt::Shell("curl -s -m 20 " + proxy_args + " -o " + out + " " + url);
    return dir_.Read("curl.out");
  }

  std::vector<std::shared_ptr<Listener>> servers_;
};

std::shared_ptr<constant::ProxyAdapter> OwnAdapter(uint16_t port, const std::string& extra = "") {
  adapter::outbound::RegisterProxyTypes();
  auto entry = common::structure::FromJSON(
      R"({"name":"t","type":"trojan","server":"127.0.0.1","port":)" + std::to_string(port) +
      R"(,"password":")" + kPassword + R"(","sni":")" + kServerName +
      R"(","skip-cert-verify":true,"udp":true)" + extra + "}");
  EXPECT_TRUE(entry.ok());
  auto proxy = adapter::ParseProxy(*entry);
  EXPECT_TRUE(proxy.ok()) << proxy.error().text();
  if (!proxy) return nullptr;
  return *proxy;
}

// Asks dnsmasq for kQueryName through `pc` until the answer (10.9.8.7, same id) comes back;
// five tries of two seconds, as a datagram may be lost.
conn::Task<bool> AnsweredThrough(const constant::PacketConnPtr& pc, uint16_t dns_port,
                                 uint16_t id) {
  const conn::Addr dns = conn::Addr::Udp(asio::ip::address_v4::loopback(), dns_port);
  for (uint16_t attempt = 0; attempt < 5; ++attempt) {
    const std::vector<uint8_t> q =
        interop::DnsQuery(kQueryName, static_cast<uint16_t>(id + attempt));
    co_await pc->WriteTo(q, dns);
    pc->SetReadDeadline(conn::Clock::now() + std::chrono::seconds(2));
    std::vector<uint8_t> buf(1024);
    conn::ReadFromResult got = co_await pc->ReadFrom(buf);
    if (!got.err && got.n > 4 && buf[0] == q[0] && buf[1] == q[1] && buf[got.n - 4] == 10 &&
        buf[got.n - 1] == 7)
      co_return true;
  }
  co_return false;
}

// A stream and two UDP associations of one client, all live at once: the stream's connection
// carries the user, and the associations are two UDP flows, each answered by dnsmasq.
TEST_F(TrojanServerTest, UserOfStreamsAndOneFlowPerAssociation) {
  const uint16_t dns_port = StartDnsmasq(kQueryName, "10.9.8.7");
  const uint16_t port = Serve(BaseConfig(nt::FreePort()));
  ASSERT_NE(port, 0);
  auto proxy = OwnAdapter(port);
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
    for (uint16_t i = 0; i < 2; ++i) {
      auto udp = std::make_shared<constant::Metadata>();
      udp->NetWork = constant::UDP;
      udp->DstIP = asio::ip::address_v4::loopback();
      udp->DstPort = dns_port;
      auto pc = co_await proxy->ListenPacketContext(context::Context::Background(), udp);
      EXPECT_TRUE(pc.ok()) << pc.error().text();
      if (!pc) co_return;
      const bool answered =
          co_await AnsweredThrough(*pc, dns_port, static_cast<uint16_t>(0x7000 + i * 16));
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
// ("ed" in the path: the Trojan request rides in the upgrade) and gRPC over TLS, on a port that
// serves both (HTTP/1 to the WebSocket route, HTTP/2 to the gRPC service) or gRPC alone. The
// file comes back whole.
struct HttpTransportCase {
  std::string name;
  std::string ws_path;
  std::string grpc_service;
  std::string client;
};

void TrojanServerTest::DownloadThroughHttpTransports(
    std::span<const HttpTransportCase> cases, const std::function<void(TrojanServer&)>& layer) {
  for (const HttpTransportCase& c : cases) {
    SCOPED_TRACE(c.name);
    TrojanServer config = BaseConfig(nt::FreePort());
    if (layer) {
      config.Certificate.clear();
      config.PrivateKey.clear();
      layer(config);
    }
    config.WsPath = c.ws_path;
    config.GrpcServiceName = c.grpc_service;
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

// Early data in the path's "ed" and under its own header name; v2ray's HTTP upgrade (no
// frames after the 101), also with fast open, where the Trojan request follows the upgrade
// request before its answer came.
TEST_F(TrojanServerTest, OwnClientOverWebsocket) {
  const HttpTransportCase cases[] = {
      {"websocket early data", "/tj", "tj.Tunnel",
       R"(,"network":"ws","ws-opts":{"path":"/tj?ed=2048"})"},
      {"websocket early data header", "/tj", "",
       R"(,"network":"ws","ws-opts":{"path":"/tj","max-early-data":2048,)"
       R"("early-data-header-name":"Sec-WebSocket-Protocol"})"},
      {"http upgrade", "/tj", "",
       R"(,"network":"ws","ws-opts":{"path":"/tj","v2ray-http-upgrade":true})"},
      {"http upgrade fast open", "/tj", "",
       R"(,"network":"ws","ws-opts":{"path":"/tj","v2ray-http-upgrade":true,)"
       R"("v2ray-http-upgrade-fast-open":true})"},
  };
  DownloadThroughHttpTransports(cases);
}

// Behind the listener's ShadowTLS layer (version 3, a TLS nginx as its site): the engine's
// client with "shadow-tls-opts" carries the download directly, over WebSocket and over gRPC
// (whose camouflage handshake offers only "h2": the site speaks HTTP/2, as a real one would).
TEST_F(TrojanServerTest, OwnClientBehindShadowTLS) {
  nt::NginxServer site({.root = dir_.Path(),
                        .locations = "ssl_protocols TLSv1.2 TLSv1.3;",
                        .certificate = dir_.File("cert.pem"),
                        .key = dir_.File("key.pem"),
                        .http2 = true});
  ASSERT_TRUE(site.Ready()) << site.ErrorLog();
  config::ShadowTLS layer;
  layer.Enable = true;
  layer.Version = 3;
  layer.Users = {{"trojan-user", "trojan-camouflage"}};
  layer.Handshake.Dest = "127.0.0.1:" + std::to_string(site.TlsPort());
  const std::string opts = R"(,"shadow-tls-opts":{"password":"trojan-camouflage","version":3})";
  const HttpTransportCase cases[] = {
      {"direct", "", "", opts},
      {"websocket", "/tj", "", opts + R"(,"network":"ws","ws-opts":{"path":"/tj"})"},
      {"grpc", "", "tj.Tunnel",
       opts + R"(,"network":"grpc","grpc-opts":{"grpc-service-name":"tj.Tunnel"})"},
  };
  DownloadThroughHttpTransports(cases,
                                [&layer](TrojanServer& config) { config.ShadowTLS = layer; });
}

// Behind the listener's JLS layer with a TLS nginx as the real site: the engine's client with
// "jls-opts" carries the download directly and over WebSocket; curl, which is no JLS client,
// is relayed to the site and gets its page as the site sent it; and a JLS client with the
// wrong password is a visitor too: its handshake completes with the site's own certificate,
// after which it gives up.
TEST_F(TrojanServerTest, OwnClientBehindJLSOthersReachTheSite) {
  nt::TempDir site_root("trojan-jls-site");
  site_root.Write("file", "the site's own page");
  nt::NginxServer site({.root = site_root.Path(),
                        .locations = "ssl_protocols TLSv1.2 TLSv1.3;",
                        .certificate = dir_.File("cert.pem"),
                        .key = dir_.File("key.pem"),
                        .http2 = true});
  ASSERT_TRUE(site.Ready()) << site.ErrorLog();
  const auto jls = [&](TrojanServer& config) {
    config.JLSConfig.Enable = true;
    config.JLSConfig.Users = {{"jls-user", "jls-pass"}};
    config.JLSConfig.SNI = kServerName;
    config.JLSConfig.Dest = "127.0.0.1:" + std::to_string(site.TlsPort());
  };
  const std::string opts = R"(,"jls-opts":{"username":"jls-user","password":"jls-pass"})";
  const HttpTransportCase cases[] = {
      {"direct", "", "", opts},
      {"direct, browser hello", "", "", opts + R"(,"client-fingerprint":"chrome")"},
      {"websocket", "/tj", "", opts + R"(,"network":"ws","ws-opts":{"path":"/tj"})"},
  };
  DownloadThroughHttpTransports(cases, jls);

  TrojanServer config = BaseConfig(nt::FreePort());
  config.Certificate.clear();
  config.PrivateKey.clear();
  jls(config);
  const uint16_t port = Serve(config);
  ASSERT_NE(port, 0);
  const std::string host = std::string(kServerName) + ":" + std::to_string(port);
  EXPECT_EQ(Curl("https://" + host + "/file", "-k --resolve " + host + ":127.0.0.1"),
            "the site's own page")
      << site.ErrorLog();

  // The site's certificate is trusted here, so the wrong-password client's check of it passes
  // and only the missing proof fails it.
  ASSERT_FALSE(component::ca::AddCertificate(dir_.Read("cert.pem")));
  auto visitor = OwnAdapter(port, R"(,"jls-opts":{"username":"jls-user","password":"wrong-pass"})");
  ASSERT_TRUE(visitor);
  asio::io_context ioc;
  const std::string refused = conn::RunTask(ioc, [&]() -> conn::Task<std::string> {
    auto tcp = std::make_shared<constant::Metadata>();
    tcp->NetWork = constant::TCP;
    tcp->DstIP = asio::ip::address_v4::loopback();
    tcp->DstPort = nginx_.Port();
    auto stream = co_await visitor->DialContext(context::Context::Background(), tcp);
    co_return stream ? std::string("connected") : stream.error().text();
  }());
  component::ca::ResetCertificate();
  EXPECT_NE(refused.find("tls: jls authentication failed"), std::string::npos) << refused;
}

// A visitor's relay to the site is held to "rate-limit" (bits per second): a million bytes at
// 8,000,000 take about a second; without a limit the same download is far quicker, so the time
// is the limiter's and not the loopback's.
TEST_F(TrojanServerTest, JLSRelayHoldsVisitorsToTheRateLimit) {
  nt::TempDir site_root("trojan-jls-rate");
  std::string page(1000000, '\0');
  std::mt19937 rng(7);
  for (char& ch : page)
    ch = static_cast<char>(rng());
  site_root.Write("big", page);
  nt::NginxServer site({.root = site_root.Path(),
                        .locations = "ssl_protocols TLSv1.2 TLSv1.3;",
                        .certificate = dir_.File("cert.pem"),
                        .key = dir_.File("key.pem"),
                        .http2 = true});
  ASSERT_TRUE(site.Ready()) << site.ErrorLog();
  struct RateCase {
    const char* name;
    uint64_t rate_limit;
    double min_seconds;
    double max_seconds;
  } cases[] = {
      {"8,000,000 bit/s", 8000000, 0.9, 1.2},
      {"unlimited", 0, 0.0, 0.5},
  };
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.name);
    TrojanServer config = BaseConfig(nt::FreePort());
    config.Certificate.clear();
    config.PrivateKey.clear();
    config.JLSConfig.Enable = true;
    config.JLSConfig.Users = {{"jls-user", "jls-pass"}};
    config.JLSConfig.SNI = kServerName;
    config.JLSConfig.Dest = "127.0.0.1:" + std::to_string(site.TlsPort());
    config.JLSConfig.RateLimit = c.rate_limit;
    const uint16_t port = Serve(config);
    ASSERT_NE(port, 0);
    const std::string host = std::string(kServerName) + ":" + std::to_string(port);
    // curl's own clock, from the connection to the last byte: its start-up is not the relay's.
    const std::string out = dir_.File("big.out");
    const std::string timing =
        nt::Shell("curl -s -m 20 --http1.1 -k --resolve " + host + ":127.0.0.1 -o " + out +
                  " -w '%{time_total} %{time_connect}' https://" + host + "/big");
    double total = 0, connect = 0;
    ASSERT_EQ(std::sscanf(timing.c_str(), "%lf %lf", &total, &connect), 2) << timing;
    const double seconds = total - connect;
    const std::string body = dir_.Read("big.out");
    EXPECT_TRUE(body == page) << "got " << body.size() << " bytes";
    EXPECT_GE(seconds, c.min_seconds);
    EXPECT_LE(seconds, c.max_seconds);
  }
}

// A REALITY key pair: the server's private key and the client's public key, both as the
// entries write them (unpadded URL-safe base64).
std::pair<std::string, std::string> NewRealityKeys() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
  std::string private_key(32, '\0'), public_key(32, '\0');
  size_t n = private_key.size();
  EVP_PKEY_get_raw_private_key(key, reinterpret_cast<uint8_t*>(private_key.data()), &n);
  n = public_key.size();
  EVP_PKEY_get_raw_public_key(key, reinterpret_cast<uint8_t*>(public_key.data()), &n);
  EVP_PKEY_free(key);
  using common::convert::EncodeBase64;
  using common::convert::kRawURLEncoding;
  return {EncodeBase64(kRawURLEncoding, private_key), EncodeBase64(kRawURLEncoding, public_key)};
}

// Behind REALITY with a TLS nginx as the site: the engine's client with "reality-opts" and a
// browser's ClientHello carries the download directly and over gRPC, while curl, which is no
// REALITY client, is relayed to the site and gets the site's own file.
TEST_F(TrojanServerTest, OwnClientBehindRealityOthersReachTheSite) {
  nt::TempDir site_root("trojan-reality-site");
  site_root.Write("file", "the site's own page");
  nt::NginxServer site({.root = site_root.Path(),
                        .locations = "ssl_protocols TLSv1.2 TLSv1.3;",
                        .certificate = dir_.File("cert.pem"),
                        .key = dir_.File("key.pem"),
                        .http2 = true});
  ASSERT_TRUE(site.Ready()) << site.ErrorLog();
  const auto [private_key, public_key] = NewRealityKeys();
  const auto reality = [&, private_key = private_key](TrojanServer& config) {
    config.RealityConfig.Dest = "127.0.0.1:" + std::to_string(site.TlsPort());
    config.RealityConfig.PrivateKey = private_key;
    config.RealityConfig.ShortID = {"0123abcd"};
    config.RealityConfig.ServerNames = {kServerName};
  };
  const std::string opts = R"(,"client-fingerprint":"chrome","reality-opts":{"public-key":")" +
                           public_key + R"(","short-id":"0123abcd"})";
  const HttpTransportCase cases[] = {
      {"direct", "", "", opts},
      {"grpc", "", "tj.Tunnel",
       opts + R"(,"network":"grpc","grpc-opts":{"grpc-service-name":"tj.Tunnel"})"},
  };
  DownloadThroughHttpTransports(cases, reality);

  TrojanServer config = BaseConfig(nt::FreePort());
  config.Certificate.clear();
  config.PrivateKey.clear();
  reality(config);
  const uint16_t port = Serve(config);
  ASSERT_NE(port, 0);
  const std::string host = std::string(kServerName) + ":" + std::to_string(port);
  EXPECT_EQ(Curl("https://" + host + "/file", "-k --resolve " + host + ":127.0.0.1"),
            "the site's own page")
      << site.ErrorLog();
}

// The tunnel wakes its first-bytes wait with "deadline now, then clear"; the call must stay
// open through it, or the download comes back empty.
TEST_F(TrojanServerTest, OwnClientOverGrpc) {
  const HttpTransportCase cases[] = {
      {"grpc beside websocket", "/tj", "tj.Tunnel",
       R"(,"network":"grpc","grpc-opts":{"grpc-service-name":"tj.Tunnel"})"},
      {"grpc alone, full path", "", "/custom/Path",
       R"(,"network":"grpc","grpc-opts":{"grpc-service-name":"/custom/Path"})"},
  };
  DownloadThroughHttpTransports(cases);
}

// Inside TLS, a wrong key, a header cut short and random bytes of any length get no byte
// written back, and the connection ends with an orderly close no earlier than the handshake
// time-out (a short one here), whatever the length; a client that closes first is let go at
// once.
TEST_F(TrojanServerTest, WrongKeyClosesWithNothingWritten) {
  // Long enough for a TLS handshake on a loaded machine: it runs under the same time-out.
  constexpr std::chrono::milliseconds kHandshake{1000};
  component::listen::testing::ShortHandshake short_handshake(kHandshake);
  const uint16_t port = Serve(BaseConfig(nt::FreePort()));
  ASSERT_NE(port, 0);
  const std::string wrong = transport::trojan::Key("not-a-user");
  const std::vector<uint8_t> addr = {1, 127, 0, 0, 1, 0, 80};
  std::mt19937 rng(56);
  auto random = [&rng](size_t n) {
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes)
      b = static_cast<uint8_t>(rng());
    return bytes;
  };
  struct Case {
    std::string name;
    std::vector<uint8_t> send;
    bool client_closes;
  };
  const Case cases[] = {
      {"wrong key", transport::trojan::EncodeHeader(wrong, transport::trojan::kCommandTCP, addr),
       false},
      {"cut short, client closes", std::vector<uint8_t>(30, 'a'), true},
      {"1 random byte", random(1), false},
      {"51 random bytes", random(51), false},
      {"56 random bytes", random(56), false},
      {"200 random bytes", random(200), false},
      {"4096 random bytes", random(4096), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context ioc;
    conn::RunTask(ioc, [&]() -> conn::Task<void> {
      // The server's hold counts from the accept.
      const auto dialled = conn::Clock::now();
      auto raw = co_await conn::DialTcp({asio::ip::address_v4::loopback(), port});
      EXPECT_TRUE(raw.ok());
      if (!raw) co_return;
      transport::vmess::TLSConfig tls;
      tls.Host = kServerName;
      tls.SkipCertVerify = true;
      auto s = co_await transport::vmess::StreamTLSConn(nullptr, *raw, tls);
      EXPECT_TRUE(s.ok()) << s.error().text();
      if (!s) co_return;
      co_await (*s)->Write(c.send);
      const auto sent = conn::Clock::now();
      if (c.client_closes) (*raw)->CloseWrite();
      (*s)->SetReadDeadline(conn::Clock::now() + std::chrono::seconds(10));
      size_t n = 0;
      std::vector<uint8_t> buf(1024);
      for (;;) {
        auto r = co_await (*s)->Read(buf);
        n += r.n;
        if (r.err) {
          EXPECT_TRUE(Is(r.err, conn::kEOF)) << "ended by " << r.err.text();
          break;
        }
      }
      const auto ended = conn::Clock::now();
      if (c.client_closes) {
        EXPECT_LT(ended - sent, kHandshake * 9 / 10) << "the client's end was not answered at once";
      } else {
        EXPECT_GE(ended - dialled, kHandshake * 9 / 10) << "let go before the handshake time-out";
      }
      EXPECT_EQ(n, 0u) << "the server answered";
    }());
  }
}

TEST_F(TrojanServerTest, WithoutAnySecurityRefused) {
  TrojanServer config = BaseConfig(nt::FreePort());
  config.Certificate.clear();
  config.PrivateKey.clear();
  auto l =
      NewListener({ioc_.get_executor(), component::listen::NewListenConfig(), tunnel_, {}}, config);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().text(),
            "disallow using Trojan without any certificates/shadow-tls/res-tls/jls/reality/ss/"
            "allow-insecure config");
  config.AllowInsecure = true;
  auto insecure =
      NewListener({ioc_.get_executor(), component::listen::NewListenConfig(), tunnel_, {}}, config);
  EXPECT_TRUE(insecure) << (insecure ? "" : insecure.error().text());
}

}  // namespace
}  // namespace tarsel::listener::trojan

namespace tarsel::listener::trojan {
namespace {

// The engine's client over WebSocket with early data and over gRPC: beside the download
// (above), a UDP association gets dnsmasq's answer.
TEST_F(TrojanServerTest, OwnClientResolvesOverWebsocketAndGrpc) {
  const uint16_t dns_port = StartDnsmasq(kQueryName, "10.9.8.7");
  const HttpTransportCase cases[] = {
      {"websocket early data", "/tj", "", R"(,"network":"ws","ws-opts":{"path":"/tj?ed=2048"})"},
      {"grpc", "", "tj.Tunnel",
       R"(,"network":"grpc","grpc-opts":{"grpc-service-name":"tj.Tunnel"})"},
  };
  for (const HttpTransportCase& c : cases) {
    SCOPED_TRACE(c.name);
    TrojanServer config = BaseConfig(nt::FreePort());
    config.WsPath = c.ws_path;
    config.GrpcServiceName = c.grpc_service;
    const uint16_t port = Serve(config);
    ASSERT_NE(port, 0);
    auto proxy = OwnAdapter(port, c.client);
    ASSERT_TRUE(proxy);
    asio::io_context ioc;
    const bool answered = conn::RunTask(ioc, [&]() -> conn::Task<bool> {
      auto udp = std::make_shared<constant::Metadata>();
      udp->NetWork = constant::UDP;
      udp->DstIP = asio::ip::address_v4::loopback();
      udp->DstPort = dns_port;
      auto pc = co_await proxy->ListenPacketContext(context::Context::Background(), udp);
      EXPECT_TRUE(pc.ok()) << pc.error().text();
      bool ok = false;
      if (pc) {
        ok = co_await AnsweredThrough(*pc, dns_port, 0x5100);
        (*pc)->Close();
      }
      // The gRPC connections would keep this loop running.
      EXPECT_FALSE(proxy->Close());
      co_return ok;
    }());
    EXPECT_TRUE(answered) << "no answer from dnsmasq";
  }
}

// A Shadowsocks AEAD stream between the transport and the Trojan request ("ss-opts" on the
// client, "ss-option" on the server), directly and over WebSocket: the download is whole with
// the same method and password, and nothing comes through with another password.
TEST_F(TrojanServerTest, OwnClientWithShadowsocksLayer) {
  struct Case {
    std::string name, ws_path, client;
    bool served;
  };
  const std::string ss = R"(,"ss-opts":{"enabled":true,"method":"chacha20-ietf-poly1305",)";
  const Case cases[] = {
      {"direct", "", ss + R"("password":"layer"})", true},
      {"websocket", "/tj", ss + R"("password":"layer"},"network":"ws","ws-opts":{"path":"/tj"})",
       true},
      {"other password", "", ss + R"("password":"not-the-layer"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrojanServer config = BaseConfig(nt::FreePort());
    config.WsPath = c.ws_path;
    config.TrojanSSOption = {true, "chacha20-ietf-poly1305", "layer"};
    const uint16_t port = Serve(config);
    ASSERT_NE(port, 0);
    auto proxy = OwnAdapter(port, c.client);
    ASSERT_TRUE(proxy);
    std::string body;
    asio::io_context ioc;
    conn::RunTask(ioc, adapter::outbound::sing_mux_test::FetchInto(proxy, nginx_.Port(), &body));
    if (c.served) {
      EXPECT_EQ(body.size(), file_.size());
      EXPECT_TRUE(body == file_) << "downloaded bytes differ";
    } else {
      EXPECT_EQ(body, "");
    }
  }
}

// nginx in front, as a web server or a CDN stands before such a server: it ends TLS and
// passes the WebSocket Upgrade on to the listener's plain port. The engine's client downloads
// from nginx byte-exact through it, with the Trojan request in its own frame or riding in the
// upgrade as early data.
TEST_F(TrojanServerTest, OwnClientOverWebsocketThroughNginxUpgradeProxy) {
  TrojanServer config = BaseConfig(nt::FreePort());
  config.Certificate.clear();
  config.PrivateKey.clear();
  config.AllowInsecure = true;
  config.WsPath = "/tj";
  const uint16_t port = Serve(config);
  ASSERT_NE(port, 0);
  nt::NginxServer front(
      {.locations = "location /tj { proxy_pass http://127.0.0.1:" + std::to_string(port) +
                    "; proxy_http_version 1.1; "
                    "proxy_set_header Upgrade $http_upgrade; "
                    "proxy_set_header Connection \"upgrade\"; }",
       .certificate = dir_.File("cert.pem"),
       .key = dir_.File("key.pem"),
       .access_log = true});
  ASSERT_TRUE(front.Ready()) << front.ErrorLog();
  const std::pair<std::string, std::string> cases[] = {
      {"upgrade", R"(,"network":"ws","ws-opts":{"path":"/tj"})"},
      {"early data", R"(,"network":"ws","ws-opts":{"path":"/tj?ed=2048"})"},
  };
  for (const auto& [name, client] : cases) {
    SCOPED_TRACE(name);
    auto proxy = OwnAdapter(front.TlsPort(), client);
    ASSERT_TRUE(proxy);
    std::string body;
    asio::io_context ioc;
    conn::RunTask(ioc, adapter::outbound::sing_mux_test::FetchInto(proxy, nginx_.Port(), &body));
    EXPECT_EQ(body.size(), file_.size()) << front.ErrorLog();
    EXPECT_TRUE(body == file_) << "downloaded bytes differ";
  }
  // Both came through the front as upgrades (101), not around it.
  const std::string log = front.AccessLog();
  size_t upgrades = 0;
  for (size_t at = log.find("\" 101 "); at != std::string::npos; at = log.find("\" 101 ", at + 1))
    ++upgrades;
  EXPECT_EQ(upgrades, 2u) << log;
}

// 20 downloads from nginx at once through a Trojan entry with "smux": every one is byte-exact,
// and all of them ride one carrier into the engine's Trojan server, which serves the
// multiplexed session through its shared handler.
// A server that requires padding refuses unpadded carriers, so nothing gets through.
TEST_F(TrojanServerTest, MultiplexedDownloadsShareOneCarrier) {
  struct Case {
    std::string protocol;
    bool client_padding;
    bool server_requires_padding;
    bool served;
  };
  const Case cases[] = {
      {"smux", false, false, true},  {"smux", true, true, true},   {"yamux", false, false, true},
      {"yamux", true, true, true},   {"smux", false, true, false}, {"yamux", false, true, false},
      {"h2mux", false, false, true}, {"h2mux", true, true, true},  {"h2mux", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol + (c.client_padding ? " padded" : " unpadded") +
                 (c.server_requires_padding ? ", padding required" : ""));
    // Declared first so it outlives the entry: the entry's carrier keeps a strand on it.
    asio::io_context ioc;
    TrojanServer config = BaseConfig(nt::FreePort());
    config.MuxOption.Padding = c.server_requires_padding;
    const uint16_t port = Serve(config);
    ASSERT_NE(port, 0);
    auto proxy = OwnAdapter(port, R"(,"smux":{"enabled":true,"max-connections":1,"protocol":")" +
                                      c.protocol + R"(","padding":)" +
                                      (c.client_padding ? "true" : "false") + "}");
    ASSERT_TRUE(proxy);
    auto named = std::dynamic_pointer_cast<constant::Proxy>(proxy);
    ASSERT_TRUE(named);

    // 20 downloads at once, each a stream through the entry, as the tunnel would open them.
    // While the carrier is still open: how many the entry holds, and how many connections
    // the kernel sees towards the Trojan port.
    std::vector<std::string> bodies(20);
    size_t carriers = 0;
    std::string sockets;
    conn::RunTask(ioc, [&]() -> conn::Task<void> {
      auto done = std::make_shared<int>(0);
      for (int i = 0; i < 20; ++i) {
        asio::co_spawn(
            ioc, adapter::outbound::sing_mux_test::FetchInto(proxy, nginx_.Port(), &bodies[i]),
            [done](std::exception_ptr) { ++*done; });
      }
      asio::steady_timer tick(ioc);
      while (*done < 20) {
        tick.expires_after(std::chrono::milliseconds(10));
        co_await tick.async_wait(asio::use_awaitable);
      }
      carriers = adapter::outbound::sing_mux_test::Carriers(proxy);
      sockets = nt::Shell("ss -Htn state established '( dport = :" + std::to_string(port) +
                          " )' | wc -l");
      proxy->Close();
    }());
    int exact = 0;
    for (const std::string& body : bodies)
      exact += body == file_ ? 1 : 0;
    EXPECT_EQ(exact, c.served ? 20 : 0);
    if (c.served) {
      EXPECT_EQ(carriers, 1u);
      EXPECT_EQ(std::stoi(sockets), 1) << sockets;
    }
  }
}

// Command 0x7F: the client runs an smux (version 1) session over its Trojan stream; each
// stream starts with a command and destination only. A connect reaches nginx byte-exact, and a
// nested 0x7F closes just that stream.
TEST_F(TrojanServerTest, SmuxSessionOfCommand7F) {
  const uint16_t port = Serve(BaseConfig(nt::FreePort()));
  ASSERT_NE(port, 0);
  std::string body;
  bool nested_closed = false;
  asio::io_context ioc;
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    const asio::ip::tcp::endpoint server(asio::ip::address_v4::loopback(), port);
    auto raw = co_await conn::DialTcp(server);
    if (!raw) co_return;
    transport::vmess::TLSConfig tls;
    tls.Host = kServerName;
    tls.SkipCertVerify = true;
    auto s = co_await transport::vmess::StreamTLSConn(nullptr, *raw, tls);
    EXPECT_TRUE(s.ok());
    if (!s) co_return;
    const std::vector<uint8_t> any = {1, 0, 0, 0, 0, 0, 0};
    // Named buffers: g++ 12 may destroy temporaries of an awaited full-expression twice.
    const std::vector<uint8_t> header = transport::trojan::EncodeHeader(
        transport::trojan::Key(kPassword), transport::trojan::kCommandMux, any);
    co_await (*s)->Write(header);
    transport::mux::SessionConfig config;
    config.framing = transport::mux::Framing::kSmuxV1;
    auto session =
        transport::mux::Session::Start(transport::mux::Session::Role::kClient, *s, config);
    auto nested = co_await session->Open();
    auto web = co_await session->Open();
    if (!nested || !web) co_return;
    std::vector<uint8_t> again = {transport::trojan::kCommandMux, 1, 127, 0, 0, 1, 0, 80};
    co_await (*nested)->Write(again);
    std::vector<uint8_t> open = {transport::trojan::kCommandTCP,
                                 1,
                                 127,
                                 0,
                                 0,
                                 1,
                                 static_cast<uint8_t>(nginx_.Port() >> 8),
                                 static_cast<uint8_t>(nginx_.Port())};
    const std::string get = "GET /file HTTP/1.0\r\nHost: x\r\n\r\n";
    open.insert(open.end(), get.begin(), get.end());
    co_await (*web)->Write(open);
    std::string response;
    std::vector<uint8_t> buf(16384);
    for (;;) {
      auto r = co_await (*web)->Read(buf);
      response += conn::Text(std::span(buf).first(r.n));
      if (r.err) break;
    }
    const size_t at = response.find("\r\n\r\n");
    if (at != std::string::npos) body = response.substr(at + 4);
    auto r = co_await (*nested)->Read(buf);
    nested_closed = Is(r.err, conn::kEOF) && r.n == 0;
    session->Close();
  }());
  EXPECT_EQ(body.size(), file_.size());
  EXPECT_TRUE(body == file_);
  EXPECT_TRUE(nested_closed);
}

}  // namespace
}  // namespace tarsel::listener::trojan

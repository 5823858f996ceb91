// curl reaches nginx through the engine's TrustTunnel server on its HTTP/1.1 path, the real
// tunnel and DIRECT; wrong credentials and methods get their refusals. The engine's own
// "trusttunnel" outbound reaches nginx and dnsmasq through the same server over HTTP/2, and
// over HTTP/3 with ECH when the listener has the key the outbound's configuration names.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <openssl/evp.h>
#include "adapter/outbound/register.h"
#include "adapter/parser.h"

#include "common/net/conn/run_for_test.h"
#include "common/structure/value.h"
#include "component/dialer/dialer.h"
#include "component/listen/listen_config.h"
#include "component/tls/server/ech_test_keys.h"
#include "context/cancel/context.h"
#include "listener/interop_for_test.h"
#include "listener/trusttunnel/listener.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "transport/trusttunnel/client/client.h"

namespace tarsel::listener::trusttunnel {
namespace {

namespace asio = boost::asio;
namespace nt = nerovik::testing;
namespace conn = common::net::conn;
using conn::Task;

constexpr char kUser[] = "alice";
constexpr char kPassword[] = "trusttunnel-secret";
constexpr char kServerName[] = "trusttunnel-server.nerovik.test";
constexpr size_t kFileSize = 300 * 1024;

class TrustTunnelServerTest : public interop::EngineFixture {
 protected:
  TrustTunnelServerTest() : EngineFixture("trusttunnel-server") {}
  void SetUp() override {
    file_ = interop::WriteRandomFile(dir_, kFileSize, 11);
    interop::WriteServerCertificate(dir_, kServerName);
    ASSERT_TRUE(nginx_.Ready()) << nginx_.ErrorLog();
    RouteDirect(true);
    RunEngine();
  }
  void TearDown() override {
    servers_.clear();
    StopEngine();
  }

  TrustTunnelServer BaseConfig(uint16_t port) {
    TrustTunnelServer config;
    config.Enable = true;
    config.Listen = "127.0.0.1:" + std::to_string(port);
    config.Users = {{kUser, kPassword}, {"bob", "other"}};
    config.Certificate = dir_.Read("cert.pem");
    config.PrivateKey = dir_.Read("key.pem");
    return config;
  }

  Result<std::shared_ptr<Listener>> Start(TrustTunnelServer config) {
    return NewListener({ioc_.get_executor(), component::listen::NewListenConfig(), tunnel_, {}},
                       std::move(config));
  }

  // A "trusttunnel" outbound to the listener on `port` with `password`, through the registry.
  // With `quic` over HTTP/3; with `ech_config` (Base64) it offers ECH with that list.
  std::shared_ptr<constant::ProxyAdapter> TrustTunnelOutbound(uint16_t port,
                                                              const std::string& password,
                                                              bool quic = false,
                                                              const std::string& ech_config = "") {
    adapter::outbound::RegisterProxyTypes();
    const std::string ech =
        ech_config.empty() ? "" : R"(,"ech-opts":{"enable":true,"config":")" + ech_config + "\"}";
    auto entry = common::structure::FromJSON(
        R"({"name":"tt","type":"trusttunnel","server":"127.0.0.1","port":)" + std::to_string(port) +
        R"(,"username":")" + kUser + R"(","password":")" + password + R"(","sni":")" + kServerName +
        R"(","skip-cert-verify":true,"udp":true,"quic":)" + (quic ? "true" : "false") + ech + "}");
    EXPECT_TRUE(entry.ok());
    auto proxy = adapter::ParseProxy(*entry);
    EXPECT_TRUE(proxy.ok()) << proxy.error().text();
    if (!proxy) return nullptr;
    return *proxy;
  }

  std::vector<std::shared_ptr<Listener>> servers_;
};

// What a GET of /file through `proxy`, sent `hold` after the dial, reads: the body, or the first
// read's error. Closes the outbound's pool after, so that the context running this has no work
// left.
Task<std::string> TrustTunnelFetch(std::shared_ptr<constant::ProxyAdapter> proxy, uint16_t port,
                                   std::chrono::milliseconds hold = {}) {
  auto metadata = std::make_shared<constant::Metadata>();
  metadata->NetWork = constant::TCP;
  metadata->DstIP = asio::ip::address_v4::loopback();
  metadata->DstPort = port;
  auto c = co_await proxy->DialContext(context::Context::Background(), metadata);
  if (!c) {
    proxy->Close();
    co_return "dial: " + c.error().text();
  }
  (*c)->SetDeadline(conn::Clock::now() + std::chrono::seconds(20));
  if (hold.count() > 0) {
    asio::steady_timer timer(co_await asio::this_coro::executor, hold);
    co_await timer.async_wait(asio::use_awaitable);
  }
  const std::string request = "GET /file HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  co_await (*c)->Write(conn::Bytes(request));
  std::string response;
  std::vector<uint8_t> buf(16 * 1024);
  for (;;) {
    conn::IoResult r = co_await (*c)->Read(buf);
    response.append(buf.begin(), buf.begin() + static_cast<long>(r.n));
    if (r.err) {
      if (response.empty()) response = "read: " + r.err.text();
      break;
    }
  }
  (*c)->Close();
  proxy->Close();
  const size_t at = response.find("\r\n\r\n");
  co_return at == std::string::npos ? response : response.substr(at + 4);
}

std::string TrustTunnelBase64(const std::vector<uint8_t>& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<uint8_t*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// The "ech-key" PEM text of one key: its private key and configuration, each after its length.
std::string TrustTunnelEchKeyPem(const component::tls::server::EchKey& key) {
  std::vector<uint8_t> raw;
  for (const auto* part : {&key.private_key, &key.config}) {
    raw.push_back(static_cast<uint8_t>(part->size() >> 8));
    raw.push_back(static_cast<uint8_t>(part->size()));
    raw.insert(raw.end(), part->begin(), part->end());
  }
  return "-----BEGIN ECH KEYS-----\n" + TrustTunnelBase64(raw) + "\n-----END ECH KEYS-----\n";
}

// curl speaks HTTP/1.1 to an HTTPS proxy: CONNECT with good credentials tunnels to nginx and
// the user is recorded; a wrong password is refused with 407 before anything is dialled; a GET
// is refused with 405 once the credentials are good, and with 407, not 405, without them.
TEST_F(TrustTunnelServerTest, CurlOnTheHttp1Path) {
  const uint16_t port = nt::FreePort();
  auto l = Start(BaseConfig(port));
  ASSERT_TRUE(l) << l.error().text();
  servers_.push_back(*l);
  const std::string proxy_host = std::string(kServerName) + ":" + std::to_string(port);
  const std::string common = "curl -sS --max-time 20 --resolve " + proxy_host +
                             ":127.0.0.1 --proxy-cacert " + dir_.File("cert.pem") + " -o " +
                             dir_.File("out") + " -w '%{http_connect} %{http_code}' ";

  EXPECT_EQ(nt::Shell(common + "-p -x https://" + kUser + ":" + kPassword + "@" + proxy_host + " " +
                      nginx_.Url("/file")),
            "200 200");
  EXPECT_EQ(dir_.Read("out"), file_);
  {
    std::lock_guard lock(users_mu_);
    EXPECT_EQ(users_, std::set<std::string>{kUser});
  }

  struct Case {
    const char* name;
    std::string flags;
    std::string codes;
  };
  const Case refused[] = {
      {"wrong password",
       "-p -x https://" + std::string(kUser) + ":Trusttunnel-secret@" + proxy_host, "407 000"},
      {"GET with credentials",
       "-x https://" + std::string(kUser) + ":" + kPassword + "@" + proxy_host, "000 405"},
      {"GET without credentials", "-x https://" + proxy_host, "000 407"},
  };
  for (const auto& c : refused) {
    std::string out = nt::Shell(common + c.flags + " " + nginx_.Url("/file") + " 2>/dev/null");
    EXPECT_EQ(out, c.codes) << c.name;
  }
  std::lock_guard lock(users_mu_);
  EXPECT_EQ(users_, std::set<std::string>{kUser});
}

// The outbound over HTTP/2 and over HTTP/3 (the listener serving only that one): a download arrives
// whole, also when the request comes late; with a wrong password the dial still succeeds (it does
// not wait for the answer) and the first read gives the refusal; a DNS query rides a "_udp2" stream
// to dnsmasq and the answer names dnsmasq as its sender.
class TrustTunnelOutboundTest : public TrustTunnelServerTest,
                                public testing::WithParamInterface<bool> {};

TEST_P(TrustTunnelOutboundTest, CarriesTcpAndUdp) {
  const bool quic = GetParam();
  const uint16_t dns_port = StartDnsmasq("through.trusttunnel.test", "10.9.8.7");
  const uint16_t port = nt::FreePort();
  TrustTunnelServer config = BaseConfig(port);
  config.Network = {quic ? "udp" : "tcp"};
  auto l = Start(config);
  ASSERT_TRUE(l) << l.error().text();
  servers_.push_back(*l);
  // The outbound's connections live on a context of their own, which outlives them.
  asio::io_context ioc;
  auto good = TrustTunnelOutbound(port, kPassword, quic);
  auto bad = TrustTunnelOutbound(port, "Trusttunnel-secret", quic);
  ASSERT_TRUE(good && bad);

  const std::string body = conn::RunTask(ioc, TrustTunnelFetch(good, nginx_.Port()));
  EXPECT_EQ(body.size(), file_.size()) << body.substr(0, 200);
  EXPECT_TRUE(body == file_);
  EXPECT_EQ(conn::RunTask(ioc, TrustTunnelFetch(bad, nginx_.Port())),
            "read: unexpected status code: 407");
  // The server's engine waits a moment for a client's first bytes; a request that comes later
  // still gets through, the wait does not end the stream.
  auto late = TrustTunnelOutbound(port, kPassword, quic);
  ASSERT_TRUE(late);
  EXPECT_TRUE(conn::RunTask(ioc, TrustTunnelFetch(late, nginx_.Port(),
                                                  std::chrono::milliseconds(600))) == file_);

  // A line of its own: an adapter is closed once.
  auto udp_line = TrustTunnelOutbound(port, kPassword, quic);
  ASSERT_TRUE(udp_line);
  std::string answer = conn::RunTask(ioc, [&]() -> Task<std::string> {
    auto udp = std::make_shared<constant::Metadata>();
    udp->NetWork = constant::UDP;
    udp->DstIP = asio::ip::address_v4::loopback();
    udp->DstPort = dns_port;
    auto pc = co_await udp_line->ListenPacketContext(context::Context::Background(), udp);
    if (!pc) {
      udp_line->Close();
      co_return "listen: " + pc.error().text();
    }
    const conn::Addr dns = conn::Addr::Udp(asio::ip::address_v4::loopback(), dns_port);
    std::string out = "no answer";
    for (int attempt = 0; attempt < 5; ++attempt) {
      const std::vector<uint8_t> q =
          interop::DnsQuery("through.trusttunnel.test", static_cast<uint16_t>(0x5100 + attempt));
      co_await (*pc)->WriteTo(q, dns);
      (*pc)->SetReadDeadline(conn::Clock::now() + std::chrono::seconds(2));
      std::vector<uint8_t> buf(1024);
      conn::ReadFromResult got = co_await (*pc)->ReadFrom(buf);
      if (got.err || got.n < 4 || buf[0] != q[0] || buf[1] != q[1]) continue;
      out = std::to_string(buf[got.n - 4]) + "." + std::to_string(buf[got.n - 1]) + " from " +
            got.addr.String();
      break;
    }
    (*pc)->Close();
    udp_line->Close();
    co_return out;
  }());
  EXPECT_EQ(answer, "10.7 from 127.0.0.1:" + std::to_string(dns_port)) << dir_.Read("dnsmasq.log");
}

INSTANTIATE_TEST_SUITE_P(Http, TrustTunnelOutboundTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "h3" : "h2");
                         });

// The "_check" probe over either HTTP version: 200 with good credentials, the refusal's status
// with a wrong password; a client over HTTP/3 opens all its streams on one QUIC connection,
// and a new one after Close.
TEST_P(TrustTunnelOutboundTest, ProbeAndSharedConnection) {
  namespace tt = transport::trusttunnel;
  const bool quic = GetParam();
  const uint16_t port = nt::FreePort();
  TrustTunnelServer config = BaseConfig(port);
  config.Network = {quic ? "udp" : "tcp"};
  auto l = Start(config);
  ASSERT_TRUE(l) << l.error().text();
  servers_.push_back(*l);
  auto client_with = [&](const std::string& password) {
    tt::ClientOptions options;
    options.Dialer = component::dialer::NewDialer({});
    options.Server = "127.0.0.1:" + std::to_string(port);
    options.Username = kUser;
    options.Password = password;
    options.TLSConfig.Host = kServerName;
    options.TLSConfig.SkipCertVerify = true;
    options.QUIC = quic;
    return tt::Client::New(options);
  };
  struct Case {
    std::string password;
    std::string err;
  };
  const Case cases[] = {{kPassword, ""}, {"wrong", "unexpected status code: 407"}};
  // Each task closes its client at the end, so that the context running it has no work left.
  asio::io_context ioc;
  for (const Case& c : cases) {
    auto client = client_with(c.password);
    ASSERT_TRUE(client) << client.error().text();
    auto probe = [](std::shared_ptr<tt::Client> client) -> Task<std::string> {
      Error err = co_await client->HealthCheck();
      client->Close();
      co_return err.text();
    };
    EXPECT_EQ(conn::RunTask(ioc, probe(*client)), c.err) << c.password;
  }
  if (!quic) return;
  auto client = client_with(kPassword);
  ASSERT_TRUE(client);
  const std::string target = "127.0.0.1:" + std::to_string(nginx_.Port());
  // The local addresses of two streams opened one after the other.
  auto locals_of_two = [&]() -> Task<std::string> {
    auto a = co_await (*client)->Dial(context::Context::Background(), target);
    auto b = co_await (*client)->Dial(context::Context::Background(), target);
    std::string out = "dial failed";
    if (a && b) out = (*a)->LocalAddr().String() + " " + (*b)->LocalAddr().String();
    if (a) (*a)->Close();
    if (b) (*b)->Close();
    (*client)->Close();
    co_return out;
  };
  const std::string first = conn::RunTask(ioc, locals_of_two());
  const size_t blank = first.find(' ');
  ASSERT_NE(blank, std::string::npos) << first;
  EXPECT_EQ(first.substr(0, blank), first.substr(blank + 1)) << "two streams, one QUIC socket";
  const std::string second = conn::RunTask(ioc, locals_of_two());
  EXPECT_NE(second.substr(0, second.find(' ')), first.substr(0, blank))
      << "after Close a new connection";
}

// How the pool spreads streams over clients, each client one HTTP/2 connection to the server:
// every case opens `streams` streams, keeps them open and counts the clients and their streams.
// Without "max-connections" the pool stops growing at 8 clients however low "max-streams" is.
// Closing the streams gives the counts back; after Close the pool dials a new client.
TEST_F(TrustTunnelServerTest, PoolSpreadsStreamsOverClients) {
  namespace tt = transport::trusttunnel;
  const uint16_t port = nt::FreePort();
  auto l = Start(BaseConfig(port));
  ASSERT_TRUE(l) << l.error().text();
  servers_.push_back(*l);
  struct Case {
    const char* name;
    int max_connections, min_streams, max_streams;
    int streams;
    std::vector<int64_t> counts;  // open streams per client, in creation order
  };
  const Case cases[] = {
      {"defaults: a second client once the first has 5", 0, 0, 0, 6, {5, 1}},
      {"max-connections reached: the least busy, the earlier on a tie", 2, 1, 0, 5, {3, 2}},
      {"only min-streams: a new client whenever all are busy", 0, 1, 0, 3, {1, 1, 1}},
      {"only max-streams: capped at 8 clients", 0, 0, 2, 18, {3, 3, 2, 2, 2, 2, 2, 2}},
  };
  const std::string target = "127.0.0.1:" + std::to_string(nginx_.Port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tt::ClientOptions options;
    options.Dialer = component::dialer::NewDialer({});
    options.Server = "127.0.0.1:" + std::to_string(port);
    options.Username = kUser;
    options.Password = kPassword;
    options.TLSConfig.Host = kServerName;
    options.TLSConfig.SkipCertVerify = true;
    options.MaxConnections = c.max_connections;
    options.MinStreams = c.min_streams;
    options.MaxStreams = c.max_streams;
    auto pool = tt::PoolClient::New(options);
    ASSERT_TRUE(pool) << pool.error().text();
    asio::io_context ioc;
    conn::RunTask(ioc, [&]() -> Task<void> {
      std::vector<conn::ConnPtr> open;
      for (int i = 0; i < c.streams; ++i) {
        auto s = co_await (*pool)->Dial(context::Context::Background(), target);
        EXPECT_TRUE(s.ok()) << s.error().text();
        if (s) open.push_back(*s);
      }
      std::vector<int64_t> counts;
      for (const auto& client : (*pool)->Clients())
        counts.push_back(client->Count());
      EXPECT_EQ(counts, c.counts);
      for (const auto& s : open)
        s->Close();
      int64_t left = 0;
      for (const auto& client : (*pool)->Clients())
        left += client->Count();
      EXPECT_EQ(left, 0);
      (*pool)->Close();
      EXPECT_TRUE((*pool)->Clients().empty());
      // A closed pool stays usable: the next stream makes a new client and reaches nginx.
      auto again = co_await (*pool)->Dial(context::Context::Background(), target);
      EXPECT_TRUE(again.ok()) << again.error().text();
      if (again) {
        const std::string request = "HEAD /file HTTP/1.0\r\n\r\n";
        co_await (*again)->Write(conn::Bytes(request));
        std::vector<uint8_t> buf(64);
        conn::IoResult r = co_await (*again)->Read(buf);
        EXPECT_EQ(conn::Text(std::span<const uint8_t>(buf.data(), r.n)).substr(0, 12),
                  "HTTP/1.1 200")
            << r.err.text();
        (*again)->Close();
      }
      EXPECT_EQ((*pool)->Clients().size(), 1u);
      (*pool)->Close();
    }());
  }
}

// Clients left without streams: after 30 s a pool without "max-connections" lets them go when
// the next stream is opened, so that it shrinks after a burst; a bounded pool keeps them but
// drops their connections. Three streams make three clients ("max-streams" 1), then all close
// and the pool's clock moves on before one more stream.
TEST_F(TrustTunnelServerTest, PoolLetsIdleClientsGo) {
  namespace tt = transport::trusttunnel;
  const uint16_t port = nt::FreePort();
  auto l = Start(BaseConfig(port));
  ASSERT_TRUE(l) << l.error().text();
  servers_.push_back(*l);
  struct Case {
    const char* name;
    int max_connections, min_streams, max_streams;
    std::chrono::seconds idle;
    size_t clients_after;
  };
  const Case cases[] = {
      {"unbounded, idle 31 s: one client is made anew", 0, 0, 1, std::chrono::seconds(31), 1},
      {"unbounded, idle 29 s: all kept, the first reused", 0, 0, 1, std::chrono::seconds(29), 3},
      {"bounded, idle 31 s: all kept, the first serves again", 3, 1, 0, std::chrono::seconds(31),
       3},
  };
  const std::string target = "127.0.0.1:" + std::to_string(nginx_.Port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto offset = std::make_shared<std::atomic<int64_t>>(0);
    tt::ClientOptions options;
    options.Dialer = component::dialer::NewDialer({});
    options.Server = "127.0.0.1:" + std::to_string(port);
    options.Username = kUser;
    options.Password = kPassword;
    options.TLSConfig.Host = kServerName;
    options.TLSConfig.SkipCertVerify = true;
    options.MaxConnections = c.max_connections;
    options.MinStreams = c.min_streams;
    options.MaxStreams = c.max_streams;
    options.Now = [offset] {
      return std::chrono::steady_clock::now() + std::chrono::seconds(offset->load());
    };
    auto pool = tt::PoolClient::New(options);
    ASSERT_TRUE(pool) << pool.error().text();
    asio::io_context ioc;
    conn::RunTask(ioc, [&]() -> Task<void> {
      std::vector<conn::ConnPtr> open;
      for (int i = 0; i < 3; ++i) {
        auto s = co_await (*pool)->Dial(context::Context::Background(), target);
        EXPECT_TRUE(s.ok()) << s.error().text();
        if (s) open.push_back(*s);
      }
      EXPECT_EQ((*pool)->Clients().size(), 3u);
      for (const auto& s : open)
        s->Close();
      offset->store(c.idle.count());
      auto next = co_await (*pool)->Dial(context::Context::Background(), target);
      EXPECT_TRUE(next.ok()) << next.error().text();
      EXPECT_EQ((*pool)->Clients().size(), c.clients_after);
      if (next) {
        const std::string request = "HEAD /file HTTP/1.0\r\n\r\n";
        co_await (*next)->Write(conn::Bytes(request));
        std::vector<uint8_t> buf(64);
        conn::IoResult r = co_await (*next)->Read(buf);
        EXPECT_EQ(conn::Text(std::span<const uint8_t>(buf.data(), r.n)).substr(0, 12),
                  "HTTP/1.1 200")
            << r.err.text();
        (*next)->Close();
      }
      (*pool)->Close();
    }());
  }
}

// Settings that would serve nothing, or serve without TLS, are refused and leave no socket.
TEST_F(TrustTunnelServerTest, RefusesSettingsThatServeNothing) {
  struct Case {
    const char* name;
    std::function<void(TrustTunnelServer&)> change;
    std::string err;
    bool err_prefix = false;  // the error only starts with `err` (it names a path after it)
  };
  const Case cases[] = {
      {"no certificate",
       [](TrustTunnelServer& c) {
         c.Certificate.clear();
         c.PrivateKey.clear();
       },
       "disallow using TrustTunnel without certificates config"},
      {"network names neither",
       [](TrustTunnelServer& c) {
         c.Network = {"sctp", "ip"};
       },
       "trusttunnel: network sctp,ip names neither tcp nor udp"},
      // TLS over TCP has no ECH here: it would serve the outer hello's name alone.
      {"ech-key with tcp",
       [](TrustTunnelServer& c) {
         c.Network = {"tcp", "udp"};
         c.EchKey = TrustTunnelEchKeyPem(
             component::tls::server::testing::MakeEchTestKeys(3, "public.example").key);
       },
       "trusttunnel: ech-key is answered only over HTTP/3: set network to udp alone"},
      {"unreadable ech-key",
       [](TrustTunnelServer& c) {
         c.Network = {"udp"};
         c.EchKey = "-----BEGIN ECH KEYS-----\nAA==\n-----END ECH KEYS-----\n";
       },
       "parse ECH keys failed, maybe format error:parse ECH keys: error parsing private key, or "
       "path error: ",
       true},
      // HTTP/3 would not ask for the certificates TLS over TCP requires.
      {"client certificates with udp",
       [](TrustTunnelServer& c) {
         c.Network = {"tcp", "udp"};
         c.ClientAuthType = "require-and-verify";
         c.ClientAuthCert = c.Certificate;
       },
       "trusttunnel: client certificates are not checked over HTTP/3 (network udp)"},
  };
  for (const auto& c : cases) {
    const uint16_t port = nt::FreePort();
    TrustTunnelServer config = BaseConfig(port);
    c.change(config);
    auto l = Start(config);
    ASSERT_FALSE(l) << c.name;
    if (c.err_prefix) {
      EXPECT_EQ(l.error().text().substr(0, c.err.size()), c.err) << c.name;
    } else {
      EXPECT_EQ(l.error().text(), c.err) << c.name;
    }
    // The port is free again: a good listener takes it.
    auto again = Start(BaseConfig(port));
    ASSERT_TRUE(again) << c.name << ": " << again.error().text();
    (*again)->Close();
  }
}

// Which sockets "network" opens: entries are compared by their beginning in lower case, and
// the addresses list TCP first. A UDP port already taken fails the listener after its TCP
// socket was bound, and that socket is let go again.
TEST_F(TrustTunnelServerTest, NetworkChoosesTheSockets) {
  struct Case {
    std::vector<std::string> network;
    std::vector<std::string> networks;  // of AddrList, in order
  };
  const Case cases[] = {
      {{}, {"tcp"}},
      {{"TCP"}, {"tcp"}},
      {{"tcp4"}, {"tcp"}},
      {{"udp"}, {"udp"}},
      {{"TCP", "udp"}, {"tcp", "udp"}},
  };
  for (const auto& c : cases) {
    const std::string name = c.network.empty() ? "(none)" : c.network[0];
    TrustTunnelServer config = BaseConfig(nt::FreePort());
    config.Network = c.network;
    auto l = Start(config);
    ASSERT_TRUE(l) << name << ": " << l.error().text();
    std::vector<std::string> got;
    for (const auto& addr : (*l)->AddrList())
      got.push_back(addr.Network());
    EXPECT_EQ(got, c.networks) << name;
    (*l)->Close();
  }

  const uint16_t port = nt::FreePort();
  asio::ip::udp::socket taken(ioc_, {asio::ip::address_v4::loopback(), port});
  TrustTunnelServer both = BaseConfig(port);
  both.Network = {"tcp", "udp"};
  auto refused = Start(both);
  ASSERT_FALSE(refused);
  taken.close();
  auto again = Start(BaseConfig(port));
  ASSERT_TRUE(again) << again.error().text();
  (*again)->Close();
}

// ECH over HTTP/3: an outbound whose configuration the listener's key opens reaches nginx with
// its real server name sealed inside; one sealed to another key is refused by its own client
// (the server answered the outer hello) and reads nothing.
TEST_F(TrustTunnelServerTest, Http3AnswersEchWithTheListenersKey) {
  namespace ts = component::tls::server::testing;
  const ts::EchTestKeys served = ts::MakeEchTestKeys(5, "public.example");
  const ts::EchTestKeys other = ts::MakeEchTestKeys(6, "public.example");
  const uint16_t port = nt::FreePort();
  TrustTunnelServer config = BaseConfig(port);
  config.Network = {"udp"};
  config.EchKey = TrustTunnelEchKeyPem(served.key);
  auto l = Start(config);
  ASSERT_TRUE(l) << l.error().text();
  servers_.push_back(*l);
  // The outbound's connections live on a context of their own, which outlives them.
  asio::io_context ioc;
  struct Case {
    const char* name;
    const ts::EchTestKeys* offered;
    bool fetched;
  };
  const Case cases[] = {
      {"the listener's key", &served, true},
      {"another key", &other, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto proxy = TrustTunnelOutbound(port, kPassword, true, TrustTunnelBase64(c.offered->list));
    ASSERT_NE(proxy, nullptr);
    const std::string got = conn::RunTask(ioc, TrustTunnelFetch(proxy, nginx_.Port()));
    if (c.fetched) {
      EXPECT_EQ(got, file_);
    } else {
      EXPECT_NE(got.find("server rejected ECH"), std::string::npos) << got.substr(0, 200);
    }
  }
}

}  // namespace
}  // namespace tarsel::listener::trusttunnel

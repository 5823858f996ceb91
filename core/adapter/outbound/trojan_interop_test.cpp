// The Trojan outbound adapter, built from a configuration entry, against real servers from
// Debian: the `trojan` server over TLS, and v2ray's Trojan inbound over TLS and over WebSocket
// with TLS. Through each, a file downloaded from nginx arrives byte-exact and a DNS query over
// UDP gets dnsmasq's answer. The servers' certificate is made for the test and trusted by the
// engine, so the name check is real.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <random>
#include <string>
#include <vector>

#include "adapter/outbound/register.h"
#include "adapter/parser.h"
#include "common/net/conn/run_for_test.h"
#include "common/structure/value.h"
#include "component/ca/cert_pool.h"
#include "context/cancel/context.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace tarsel::adapter::outbound {
namespace {

namespace asio = boost::asio;
namespace conn = common::net::conn;
namespace nt = nerovik::testing;

constexpr char kPassword[] = "trojan-interop-secret";
constexpr char kServerName[] = "trojan.nerovik.test";
constexpr size_t kFileSize = 400 * 1024;
constexpr char kQueryName[] = "probe.nerovik.test";
const std::vector<uint8_t> kAnswerIP = {10, 9, 8, 7};

// nginx with one file, dnsmasq with one name, the certificate, and the servers on demand.
class Peers {
 public:
  Peers() : dir_("trojan-adapter") {
    std::mt19937 rng(11);
    file_.resize(kFileSize);
    for (auto& b : file_)
      b = static_cast<uint8_t>(rng());
    dir_.Write("file", std::string(file_.begin(), file_.end()));
    nt::Shell(std::string("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes ") +
              "-days 1 -subj /CN=" + kServerName + " -addext subjectAltName=DNS:" + kServerName +
              " -keyout " + dir_.File("key.pem") + " -out " + dir_.File("cert.pem") +
              " 2>/dev/null");
    dns_port_ = nt::FreePort();
    dnsmasq_ =
        nt::PeerProcess({"dnsmasq", "--no-daemon", "--no-resolv", "--no-hosts",
                         "--conf-file=/dev/null", "--listen-address=127.0.0.1", "--bind-interfaces",
                         "--user=root", "--port=" + std::to_string(dns_port_),
                         std::string("--address=/") + kQueryName + "/10.9.8.7"},
                        {.log_file = dir_.File("dnsmasq.log"), .env = {}});
  }

  std::string Ready() {
    if (!nginx_.Ready()) return "nginx did not start: " + nginx_.ErrorLog();
    if (!dnsmasq_.Started() || !dnsmasq_.Running()) return "dnsmasq did not start";
    if (Error err = component::ca::AddCertificate(dir_.Read("cert.pem")))
      return "certificate not trusted: " + err.text();
    return "";
  }

  const std::vector<uint8_t>& File() const { return file_; }
  uint16_t HttpPort() const { return nginx_.Port(); }
  uint16_t DnsPort() const { return dns_port_; }
  nt::TempDir& Dir() { return dir_; }

 private:
  nt::TempDir dir_;
  std::vector<uint8_t> file_;
  uint16_t dns_port_ = 0;
  nt::NginxServer nginx_{{.root = dir_.Path()}};
  nt::PeerProcess dnsmasq_;
};

// A server on a free port; a port taken by a parallel test before the server binds it makes it
// exit, and it is started again on another.
struct Server {
  nt::PeerProcess process;
  uint16_t port = 0;
  std::string log;
};

Server StartServer(Peers& peers, const std::string& name,
                   const std::function<std::vector<std::string>(uint16_t)>& command) {
  Server s;
  s.log = peers.Dir().File(name + ".log");
  for (int attempt = 0; attempt < 3; ++attempt) {
    s.port = nt::FreePort();
    s.process = nt::PeerProcess(command(s.port), {.log_file = s.log, .env = {}});
    if (s.process.WaitListening(s.port)) break;
  }
  return s;
}

Server StartTrojanServer(Peers& peers) {
  return StartServer(peers, "trojan", [&peers](uint16_t port) {
    const std::string config = peers.Dir().Write(
        "trojan.json", R"({"run_type":"server","local_addr":"127.0.0.1","local_port":)" +
                           std::to_string(port) + R"(,"remote_addr":"127.0.0.1","remote_port":)" +
                           std::to_string(peers.HttpPort()) + R"(,"password":[")" + kPassword +
                           R"("],"log_level":1,"ssl":{"cert":")" + peers.Dir().File("cert.pem") +
                           R"(","key":")" + peers.Dir().File("key.pem") +
                           R"(","alpn":["http/1.1"]}})");
    return std::vector<std::string>{"trojan", "-c", config};
  });
}

// v2ray's Trojan inbound; `stream` is its streamSettings without the TLS part.
Server StartV2ray(Peers& peers, const std::string& name, const std::string& stream) {
  return StartServer(peers, name, [&peers, &name, &stream](uint16_t port) {
    const std::string tls =
        R"("security":"tls","tlsSettings":{"certificates":[{"certificateFile":")" +
        peers.Dir().File("cert.pem") + R"(","keyFile":")" + peers.Dir().File("key.pem") + R"("}]})";
    const std::string config = peers.Dir().Write(
        name + ".json",
        R"({"log":{"loglevel":"warning"},"inbounds":[{"listen":"127.0.0.1","port":)" +
            std::to_string(port) + R"(,"protocol":"trojan","settings":{"clients":[{"password":")" +
            kPassword + R"("}]},"streamSettings":{)" + stream + "," + tls +
            R"(}}],"outbounds":[{"protocol":"freedom"}]})");
    return std::vector<std::string>{"v2ray", "-config", config};
  });
}

std::shared_ptr<constant::ProxyAdapter> BuildAdapter(uint16_t port, const std::string& extra) {
  RegisterProxyTypes();
  auto entry = common::structure::FromJSON(
      R"({"name":"trojan-interop","type":"trojan","server":"127.0.0.1","port":)" +
      std::to_string(port) + R"(,"password":")" + kPassword + R"(","sni":")" + kServerName +
      R"(","udp":true)" + extra + "}");
  EXPECT_TRUE(entry.ok());
  auto proxy = ParseProxy(*entry);
  EXPECT_TRUE(proxy.ok()) << proxy.error().text();
  if (!proxy) return nullptr;
  return *proxy;
}

// GET /file over the adapter's stream; returns the body.
conn::Task<std::vector<uint8_t>> Download(std::shared_ptr<constant::ProxyAdapter> proxy,
                                          uint16_t http_port) {
  auto metadata = std::make_shared<constant::Metadata>();
  metadata->NetWork = constant::TCP;
  metadata->DstIP = asio::ip::address_v4::loopback();
  metadata->DstPort = http_port;
  auto c = co_await proxy->DialContext(context::Context::Background(), metadata);
  EXPECT_TRUE(c.ok()) << c.error().text();
  if (!c) co_return std::vector<uint8_t>{};
  (*c)->SetDeadline(conn::Clock::now() + std::chrono::seconds(20));
  const std::string request = "GET /file HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  conn::IoResult w = co_await (*c)->Write(conn::Bytes(request));
  EXPECT_FALSE(w.err) << w.err.text();
  std::vector<uint8_t> response;
  std::vector<uint8_t> buf(32 * 1024);
  for (;;) {
    conn::IoResult r = co_await (*c)->Read(buf);
    response.insert(response.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.n));
    if (r.err) {
      EXPECT_TRUE(Is(r.err, conn::kEOF)) << r.err.text();
      break;
    }
  }
  (*c)->Close();
  const std::string separator = "\r\n\r\n";
  auto body = std::search(response.begin(), response.end(), separator.begin(), separator.end());
  EXPECT_EQ(std::string(response.begin(), response.begin() + std::min<size_t>(response.size(), 12)),
            "HTTP/1.1 200");
  if (body == response.end()) co_return std::vector<uint8_t>{};
  co_return std::vector<uint8_t>(body + 4, response.end());
}

std::vector<uint8_t> Query(uint16_t id) {
  std::vector<uint8_t> q = {
      static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  const std::string name = kQueryName;
  size_t start = 0;
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    q.push_back(static_cast<uint8_t>(dot - start));
    q.insert(q.end(), name.begin() + static_cast<std::ptrdiff_t>(start),
             name.begin() + static_cast<std::ptrdiff_t>(dot));
    start = dot + 1;
  }
  q.push_back(0);
  q.insert(q.end(), {0, 1, 0, 1});  // A, IN
  return q;
}

// One A query to dnsmasq through the adapter's packet connection; expects the configured answer.
conn::Task<void> Resolve(std::shared_ptr<constant::ProxyAdapter> proxy, uint16_t dns_port) {
  auto metadata = std::make_shared<constant::Metadata>();
  metadata->NetWork = constant::UDP;
  metadata->DstIP = asio::ip::address_v4::loopback();
  metadata->DstPort = dns_port;
  auto pc = co_await proxy->ListenPacketContext(context::Context::Background(), metadata);
  EXPECT_TRUE(pc.ok()) << pc.error().text();
  if (!pc) co_return;
  const conn::Addr dns = conn::Addr::Udp(asio::ip::address_v4::loopback(), dns_port);
  for (uint16_t attempt = 1; attempt <= 5; ++attempt) {
    const std::vector<uint8_t> query = Query(0x5100 + attempt);
    conn::IoResult w = co_await (*pc)->WriteTo(query, dns);
    EXPECT_FALSE(w.err) << w.err.text();
    (*pc)->SetReadDeadline(conn::Clock::now() + std::chrono::seconds(3));
    std::vector<uint8_t> buf(2048);
    conn::ReadFromResult r = co_await (*pc)->ReadFrom(buf);
    while (!r.err && r.n >= 2 && (buf[0] != query[0] || buf[1] != query[1]))
      r = co_await (*pc)->ReadFrom(buf);
    if (r.err) continue;
    buf.resize(r.n);
    EXPECT_EQ(r.addr.String(), dns.String());
    EXPECT_GE(buf.size(), query.size() + 16);
    if (buf.size() < query.size() + 16) break;
    EXPECT_EQ((buf[6] << 8) | buf[7], 1) << "one answer";
    EXPECT_TRUE(std::equal(kAnswerIP.begin(), kAnswerIP.end(), buf.end() - 4));
    (*pc)->Close();
    co_return;
  }
  ADD_FAILURE() << "no DNS answer came back";
  (*pc)->Close();
}

class TrojanInterop : public testing::Test {
 protected:
  static void SetUpTestSuite() { peers_ = new Peers(); }
  static void TearDownTestSuite() {
    delete peers_;
    peers_ = nullptr;
  }
  void SetUp() override {
    const std::string problem = peers_->Ready();
    ASSERT_TRUE(problem.empty()) << problem;
  }

  void DownloadAndResolve(const Server& server, const std::string& extra) {
    ASSERT_TRUE(server.process.Started()) << "server did not start";
    auto proxy = BuildAdapter(server.port, extra);
    ASSERT_TRUE(proxy);
    asio::io_context ioc;
    const std::vector<uint8_t> body = conn::RunTask(ioc, Download(proxy, peers_->HttpPort()));
    EXPECT_EQ(body.size(), peers_->File().size());
    EXPECT_TRUE(body == peers_->File()) << "downloaded bytes differ";
    conn::RunTask(ioc, Resolve(proxy, peers_->DnsPort()));
    if (HasFailure()) ADD_FAILURE() << "server log:\n" << peers_->Dir().Read(server.log);
  }

  static Peers* peers_;
};
Peers* TrojanInterop::peers_ = nullptr;

TEST_F(TrojanInterop, TrojanServerOverTLS) {
  Server server = StartTrojanServer(*peers_);
  DownloadAndResolve(server, "");
}

TEST_F(TrojanInterop, V2rayOverTLS) {
  Server server = StartV2ray(*peers_, "v2ray-tls", R"("network":"tcp")");
  DownloadAndResolve(server, "");
}

TEST_F(TrojanInterop, V2rayOverWebSocketAndTLS) {
  Server server = StartV2ray(*peers_, "v2ray-ws", R"("network":"ws","wsSettings":{"path":"/tj"})");
  DownloadAndResolve(server,
                     R"(,"network":"ws","ws-opts":{"path":"/tj","headers":{"X-Probe":"1"}})");
}

TEST_F(TrojanInterop, WrongPasswordIsNotServed) {
  Server server = StartV2ray(*peers_, "v2ray-wrong", R"("network":"tcp")");
  ASSERT_TRUE(server.process.Started());
  RegisterProxyTypes();
  auto entry = common::structure::FromJSON(
      R"({"name":"t","type":"trojan","server":"127.0.0.1","port":)" + std::to_string(server.port) +
      R"(,"password":"not-the-password","sni":")" + kServerName + R"("})");
  ASSERT_TRUE(entry.ok());
  auto proxy = ParseProxy(*entry);
  ASSERT_TRUE(proxy.ok());
  asio::io_context ioc;
  const std::vector<uint8_t> body = conn::RunTask(ioc, [&]() -> conn::Task<std::vector<uint8_t>> {
    auto metadata = std::make_shared<constant::Metadata>();
    metadata->NetWork = constant::TCP;
    metadata->DstIP = asio::ip::address_v4::loopback();
    metadata->DstPort = peers_->HttpPort();
    auto c = co_await (*proxy)->DialContext(context::Context::Background(), metadata);
    if (!c) co_return std::vector<uint8_t>{};
    (*c)->SetDeadline(conn::Clock::now() + std::chrono::seconds(5));
    const std::string request = "GET /file HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    co_await (*c)->Write(conn::Bytes(request));
    std::vector<uint8_t> got, buf(4096);
    for (;;) {
      conn::IoResult r = co_await (*c)->Read(buf);
      got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.n));
      if (r.err) break;
    }
    (*c)->Close();
    co_return got;
  }());
  EXPECT_LT(body.size(), peers_->File().size()) << "a wrong key reached the destination";
}

}  // namespace
}  // namespace tarsel::adapter::outbound

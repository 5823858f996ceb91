// The Shadowsocks outbound adapter, built from a configuration entry, against real servers from
// Debian: ss-server (shadowsocks-libev) and v2ray's Shadowsocks inbound, for every method each of
// them speaks. Through each, a file downloaded from nginx arrives byte-exact, and a DNS query
// over UDP is answered by dnsmasq. nginx, dnsmasq and v2ray (one inbound per method) start once
// for the suite; ss-server serves one method per process.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <random>
#include <string>
#include <vector>

#include "adapter/outbound/proxy_interop_for_test.h"
#include "adapter/outbound/register.h"
#include "adapter/parser.h"
#include "common/net/conn/run_for_test.h"
#include "common/structure/value.h"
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

constexpr char kSsPassword[] = "adapter-interop-secret";
constexpr size_t kFileSize = 300 * 1024;
constexpr char kQueryName[] = "probe.nerovik.test";

const char* const kSsServerMethods[] = {"aes-128-gcm",
                                        "aes-192-gcm",
                                        "aes-256-gcm",
                                        "chacha20-ietf-poly1305",
                                        "xchacha20-ietf-poly1305",
                                        "rc4-md5",
                                        "aes-128-cfb",
                                        "aes-192-cfb",
                                        "aes-256-cfb",
                                        "aes-128-ctr",
                                        "aes-192-ctr",
                                        "aes-256-ctr",
                                        "chacha20",
                                        "chacha20-ietf"};
const char* const kV2rayMethods[] = {"aes-128-gcm", "aes-256-gcm", "chacha20-ietf-poly1305",
                                     "none"};

std::string TestName(const testing::TestParamInfo<const char*>& info) {
  std::string n = info.param;
  for (auto& ch : n)
    if (ch == '-') ch = '_';
  return n;
}

// nginx with one file, dnsmasq with one name, and v2ray with one inbound per method.
class SsPeers {
 public:
  SsPeers() : dir_("ss-adapter") {
    std::mt19937 rng(7);
    file_.resize(kFileSize);
    for (auto& b : file_)
      b = static_cast<uint8_t>(rng());
    dir_.Write("file", std::string(file_.begin(), file_.end()));

    dns_port_ = nt::FreePort();
    dnsmasq_ =
        nt::PeerProcess({"dnsmasq", "--no-daemon", "--no-resolv", "--no-hosts",
                         "--conf-file=/dev/null", "--listen-address=127.0.0.1", "--bind-interfaces",
                         "--user=root", "--port=" + std::to_string(dns_port_),
                         std::string("--address=/") + kQueryName + "/10.9.8.7"},
                        {.log_file = dir_.File("dnsmasq.log"), .env = {}});
  }

  // v2ray is started only by the tests that use it: ctest runs each case as its own process, and
  // a Go server starting in every one of them slows a loaded machine for nothing.
  // A port handed out free can be taken by a parallel test before v2ray binds it; v2ray then
  // exits, and is started again on other ports.
  std::string V2rayReady() {
    if (v2ray_ready_) return "";
    for (int attempt = 0; attempt < 3; ++attempt) {
      StartV2ray();
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (v2ray_.Started() && v2ray_.Running() && std::chrono::steady_clock::now() < end) {
        bool all = true;
        for (const auto& [m, port] : v2ray_ports_)
          all = all && v2ray_.WaitListening(port, std::chrono::milliseconds(100));
        if (all) {
          v2ray_ready_ = true;
          return "";
        }
      }
      if (v2ray_.Started() && v2ray_.Running()) break;
    }
    return "v2ray did not start: " + dir_.Read("v2ray.log");
  }

  // Empty when every peer runs.
  std::string Ready() {
    if (!nginx_.Ready()) return "nginx did not start: " + nginx_.ErrorLog();
    if (!dnsmasq_.Started() || !dnsmasq_.Running()) return "dnsmasq did not start";
    return "";
  }

  const std::vector<uint8_t>& File() const { return file_; }
  uint16_t HttpPort() const { return nginx_.Port(); }
  std::string NginxErrorLog() const { return nginx_.ErrorLog(); }
  uint16_t DnsPort() const { return dns_port_; }
  uint16_t V2rayPort(const std::string& method) { return v2ray_ports_.at(method); }
  nt::TempDir& Dir() { return dir_; }

 private:
  void StartV2ray() {
    v2ray_.Stop();
    std::string inbounds;
    for (const char* m : kV2rayMethods) {
      const uint16_t port = nt::FreePort();
      v2ray_ports_[m] = port;
      if (!inbounds.empty()) inbounds += ",";
      inbounds += R"({"listen":"127.0.0.1","port":)" + std::to_string(port) +
                  R"(,"protocol":"shadowsocks","settings":{"method":")" + m + R"(","password":")" +
                  kSsPassword + R"(","network":"tcp,udp"}})";
    }
    const std::string v2ray_conf =
        dir_.Write("v2ray.json", R"({"log":{"loglevel":"warning"},"inbounds":[)" + inbounds +
                                     R"(],"outbounds":[{"protocol":"freedom"}]})");
    v2ray_ = nt::PeerProcess({"v2ray", "-config", v2ray_conf},
                             {.log_file = dir_.File("v2ray.log"), .env = {}});
  }

  nt::TempDir dir_;
  std::vector<uint8_t> file_;
  uint16_t dns_port_ = 0;
  std::map<std::string, uint16_t> v2ray_ports_;
  bool v2ray_ready_ = false;
  nt::NginxServer nginx_{{.root = dir_.Path()}};
  nt::PeerProcess dnsmasq_, v2ray_;
};

// `extra` adds keys to the entry (a leading comma included).
std::shared_ptr<constant::ProxyAdapter> BuildSsAdapter(const std::string& method, uint16_t port,
                                                       const std::string& extra = "") {
  RegisterProxyTypes();
  auto entry = common::structure::FromJSON(
      R"({"name":"ss-interop","type":"ss","server":"127.0.0.1","port":)" + std::to_string(port) +
      R"(,"cipher":")" + method + R"(","password":")" + kSsPassword + R"(","udp":true)" + extra +
      "}");
  EXPECT_TRUE(entry.ok());
  auto proxy = ParseProxy(*entry);
  EXPECT_TRUE(proxy.ok()) << proxy.error().text();
  if (!proxy) return nullptr;
  return *proxy;
}

// The download and the DNS query every adapter's interop suite makes.
using interop_test::Download;
using interop_test::Resolve;

void DownloadAndResolve(const std::string& method, uint16_t server_port, SsPeers& peers) {
  auto ss = BuildSsAdapter(method, server_port);
  ASSERT_TRUE(ss);
  asio::io_context ioc;
  const std::vector<uint8_t> body = conn::RunTask(ioc, Download(ss, peers.HttpPort()));
  EXPECT_EQ(body.size(), peers.File().size()) << method;
  EXPECT_TRUE(body == peers.File()) << method << ": downloaded bytes differ";
  conn::RunTask(ioc, Resolve(ss, peers.DnsPort()));
}

class ShadowsocksInterop : public testing::Test {
 protected:
  static void SetUpTestSuite() { peers_ = new SsPeers(); }
  static void TearDownTestSuite() {
    delete peers_;
    peers_ = nullptr;
  }
  void SetUp() override {
    const std::string problem = peers_->Ready();
    ASSERT_TRUE(problem.empty()) << problem;
  }
  static SsPeers* peers_;
};
SsPeers* ShadowsocksInterop::peers_ = nullptr;

class SsServer : public ShadowsocksInterop, public testing::WithParamInterface<const char*> {};

// Starts ss-server for one method, TCP and UDP; the port it listens on, or 0.
// A port found free (TCP and UDP) can be taken by a test running beside this one before
// ss-server binds it, and ss-server then exits: it gets another port.
uint16_t StartSsServer(nt::PeerProcess& server, const std::string& method, const std::string& log,
                       SsPeers& peers) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const uint16_t port = nt::FreePort();
    server = nt::PeerProcess({"ss-server", "-s", "127.0.0.1", "-p", std::to_string(port), "-k",
                              kSsPassword, "-m", method, "-u", "-v"},
                             {.log_file = peers.Dir().File(log), .env = {}});
    if (server.WaitListening(port)) return port;
  }
  return 0;
}

TEST_P(SsServer, DownloadsAndResolvesThroughTheAdapter) {
  const std::string log = std::string("ss-server-") + GetParam() + ".log";
  nt::PeerProcess server;
  const uint16_t port = StartSsServer(server, GetParam(), log, *peers_);
  ASSERT_NE(port, 0) << peers_->Dir().Read(log);
  DownloadAndResolve(GetParam(), port, *peers_);
  if (HasFailure())
    ADD_FAILURE() << "ss-server's log:\n"
                  << peers_->Dir().Read(log) << "nginx's error log:\n"
                  << peers_->NginxErrorLog();
}

INSTANTIATE_TEST_SUITE_P(Methods, SsServer, testing::ValuesIn(kSsServerMethods), TestName);

class V2ray : public ShadowsocksInterop, public testing::WithParamInterface<const char*> {};

TEST_P(V2ray, DownloadsAndResolvesThroughTheAdapter) {
  const std::string problem = peers_->V2rayReady();
  ASSERT_TRUE(problem.empty()) << problem;
  DownloadAndResolve(GetParam(), peers_->V2rayPort(GetParam()), *peers_);
}

INSTANTIATE_TEST_SUITE_P(Methods, V2ray, testing::ValuesIn(kV2rayMethods), TestName);

// ShadowsocksR with the "origin" protocol and the "plain" obfuscation is a Shadowsocks client
// of a stream cipher, so ss-server is a real peer for both its streams and its datagrams (the
// other protocols and obfuscations have no peer in Debian: the test server serves them).
class SsrOrigin : public ShadowsocksInterop, public testing::WithParamInterface<const char*> {};

TEST_P(SsrOrigin, DownloadsAndResolvesThroughSsServer) {
  const std::string log = std::string("ss-server-ssr-") + GetParam() + ".log";
  nt::PeerProcess server;
  const uint16_t port = StartSsServer(server, GetParam(), log, *peers_);
  ASSERT_NE(port, 0) << peers_->Dir().Read(log);
  RegisterProxyTypes();
  auto entry = common::structure::FromJSON(
      R"({"name":"ssr-interop","type":"ssr","server":"127.0.0.1","port":)" + std::to_string(port) +
      R"(,"cipher":")" + GetParam() + R"(","password":")" + kSsPassword +
      R"(","obfs":"plain","protocol":"origin","udp":true})");
  ASSERT_TRUE(entry.ok());
  auto ssr = ParseProxy(*entry);
  ASSERT_TRUE(ssr.ok()) << ssr.error().text();
  asio::io_context ioc;
  const std::vector<uint8_t> body = conn::RunTask(ioc, Download(*ssr, peers_->HttpPort()));
  EXPECT_TRUE(body == peers_->File()) << "downloaded bytes differ, " << body.size();
  conn::RunTask(ioc, Resolve(*ssr, peers_->DnsPort()));
  if (HasFailure()) ADD_FAILURE() << "ss-server's log:\n" << peers_->Dir().Read(log);
}

INSTANTIATE_TEST_SUITE_P(Ciphers, SsrOrigin,
                         testing::Values("aes-128-cfb", "aes-256-ctr", "chacha20-ietf", "rc4-md5"),
                         TestName);

// ss-server behind obfs-server (simple-obfs), in each of its modes.
class ObfsServer : public ShadowsocksInterop, public testing::WithParamInterface<const char*> {};

TEST_P(ObfsServer, DownloadsThroughTheObfsPlugin) {
  const uint16_t port = nt::FreePort();
  const std::string log = std::string("ss-server-obfs-") + GetParam() + ".log";
  nt::PeerProcess server({"ss-server", "-s", "127.0.0.1", "-p", std::to_string(port), "-k",
                          kSsPassword, "-m", "aes-256-gcm", "-v", "--plugin", "obfs-server",
                          "--plugin-opts", std::string("obfs=") + GetParam()},
                         {.log_file = peers_->Dir().File(log), .env = {}});
  // The plug-in, a child of ss-server, is the one listening on the port.
  ASSERT_TRUE(server.Started() && nt::WaitTcpListening(port)) << peers_->Dir().Read(log);
  auto ss = BuildSsAdapter("aes-256-gcm", port,
                           std::string(R"(,"plugin":"obfs","plugin-opts":{"mode":")") + GetParam() +
                               R"(","host":"cdn.example.com"})");
  ASSERT_TRUE(ss);
  asio::io_context ioc;
  for (int round = 0; round < 2; ++round) {
    const std::vector<uint8_t> body = conn::RunTask(ioc, Download(ss, peers_->HttpPort()));
    EXPECT_TRUE(body == peers_->File()) << "downloaded bytes differ, " << body.size();
  }
  if (HasFailure()) ADD_FAILURE() << "ss-server's log:\n" << peers_->Dir().Read(log);
}

INSTANTIATE_TEST_SUITE_P(Modes, ObfsServer, testing::Values("http", "tls"), TestName);

// WebSocket peers: ss-server behind v2ray-plugin's server, which always speaks its
// multiplexer (its own client with "mux=0" gets nothing through either), and v2ray's
// Shadowsocks inbound over WebSocket, which speaks none; each with and without TLS. The gost
// plug-in without its multiplexer is the same WebSocket stream: v2ray serves it too.
TEST_F(ShadowsocksInterop, DownloadsThroughV2rayPluginAndV2rayWebSocket) {
  const std::string cert = peers_->Dir().File("ws.crt");
  const std::string key = peers_->Dir().File("ws.key");
  nt::Shell(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
      "-subj /CN=ws.example.com -addext subjectAltName=DNS:ws.example.com -keyout '" +
      key + "' -out '" + cert + "' 2>/dev/null");
  struct Case {
    bool v2ray_plugin, tls, gost;
  };
  for (const Case& c :
       {Case{true, false, false}, Case{true, true, false}, Case{false, false, false},
        Case{false, true, false}, Case{false, false, true}, Case{false, true, true}}) {
    const std::string name = std::string(c.v2ray_plugin ? "v2ray-plugin" : "v2ray") +
                             (c.tls ? "-tls" : "") + (c.gost ? "-gost" : "");
    SCOPED_TRACE(name);
    const uint16_t port = nt::FreePort();
    const std::string log = "ws-" + name + ".log";
    nt::PeerProcess server;
    if (c.v2ray_plugin) {
      std::string opts = "server;path=/tunnel;host=ws.example.com";
      if (c.tls) opts += ";tls;cert=" + cert + ";key=" + key;
      server = nt::PeerProcess(
          {"ss-server", "-s", "127.0.0.1", "-p", std::to_string(port), "-k", kSsPassword, "-m",
           "aes-128-gcm", "-v", "--plugin", "ss-v2ray-plugin", "--plugin-opts", opts},
          {.log_file = peers_->Dir().File(log), .env = {}});
    } else {
      std::string stream = R"({"network":"ws","wsSettings":{"path":"/tunnel"})";
      if (c.tls) {
        stream += R"(,"security":"tls","tlsSettings":{"certificates":[{"certificateFile":")" +
                  cert + R"(","keyFile":")" + key + R"("}]})";
      }
      stream += "}";
      const std::string config = peers_->Dir().Write(
          name + ".json", R"({"log":{"loglevel":"warning"},"inbounds":[{"listen":"127.0.0.1",)"
                          R"("port":)" +
                              std::to_string(port) +
                              R"(,"protocol":"shadowsocks","settings":{"method":"aes-128-gcm",)"
                              R"("password":")" +
                              kSsPassword + R"("},"streamSettings":)" + stream +
                              R"(}],"outbounds":[{"protocol":"freedom"}]})");
      server = nt::PeerProcess({"v2ray", "-config", config},
                               {.log_file = peers_->Dir().File(log), .env = {}});
    }
    ASSERT_TRUE(server.Started() && nt::WaitTcpListening(port)) << peers_->Dir().Read(log);
    std::string plugin = std::string(R"(,"plugin":")") + (c.gost ? "gost-plugin" : "v2ray-plugin") +
                         R"(","plugin-opts":{"mode":"websocket",)"
                         R"("host":"ws.example.com","path":"/tunnel","mux":)";
    plugin += c.v2ray_plugin ? "true" : "false";
    if (c.tls) plugin += R"(,"tls":true,"skip-cert-verify":true)";
    plugin += "}";
    auto ss = BuildSsAdapter("aes-128-gcm", port, plugin);
    ASSERT_TRUE(ss);
    asio::io_context ioc;
    for (int round = 0; round < 2; ++round) {
      const std::vector<uint8_t> body = conn::RunTask(ioc, Download(ss, peers_->HttpPort()));
      EXPECT_TRUE(body == peers_->File()) << "downloaded bytes differ, " << body.size();
    }
    if (HasFailure()) ADD_FAILURE() << "server log:\n" << peers_->Dir().Read(log);
  }
}

// ss-server behind kcptun-server: for each cipher both know, the modes, multiplexer versions 1
// and 2 and compression on and off, the file arrives byte-exact. (ss-server has no
// UDP-over-TCP; that is proven against the engine's own listener.)
struct KcptunCase {
  const char* crypt;
  const char* mode;
  int smuxver;
  bool nocomp;
};

class KcptunServer : public ShadowsocksInterop, public testing::WithParamInterface<KcptunCase> {};

TEST_P(KcptunServer, DownloadsAndResolvesThroughTheKcptunPlugin) {
  if (nt::FindProgram("kcptun-server").empty()) GTEST_SKIP() << "kcptun-server not installed";
  const KcptunCase& c = GetParam();
  const std::string name = std::string(c.crypt) + "-" + c.mode + "-" + std::to_string(c.smuxver) +
                           (c.nocomp ? "-nocomp" : "");
  uint16_t ss_port = 0;
  nt::PeerProcess ss_server;
  bool listening = false;
  for (int attempt = 0; attempt < 3 && !listening; ++attempt) {
    ss_port = nt::FreePort();
    ss_server =
        nt::PeerProcess({"ss-server", "-s", "127.0.0.1", "-p", std::to_string(ss_port), "-k",
                         kSsPassword, "-m", "aes-128-gcm"},
                        {.log_file = peers_->Dir().File("ss-kcptun-" + name + ".log"), .env = {}});
    listening = ss_server.WaitListening(ss_port);
  }
  ASSERT_TRUE(listening);
  const uint16_t kcp_port = nt::FreePort();
  std::vector<std::string> argv = {"kcptun-server",
                                   "--listen",
                                   "127.0.0.1:" + std::to_string(kcp_port),
                                   "--target",
                                   "127.0.0.1:" + std::to_string(ss_port),
                                   "--key",
                                   kSsPassword,
                                   "--crypt",
                                   c.crypt,
                                   "--mode",
                                   c.mode,
                                   "--smuxver",
                                   std::to_string(c.smuxver),
                                   "--quiet"};
  if (c.nocomp) argv.push_back("--nocomp");
  const std::string log = "kcptun-server-" + name + ".log";
  nt::PeerProcess kcptun(argv, {.log_file = peers_->Dir().File(log), .env = {}});
  ASSERT_TRUE(kcptun.Started());

  std::string opts = std::string(R"(,"plugin":"kcptun","plugin-opts":{"key":")") + kSsPassword +
                     R"(","crypt":")" + c.crypt + R"(","mode":")" + c.mode + R"(","smuxver":)" +
                     std::to_string(c.smuxver) + (c.nocomp ? R"(,"nocomp":true})" : "}");
  auto ss = BuildSsAdapter("aes-128-gcm", kcp_port, opts);
  ASSERT_TRUE(ss);
  asio::io_context ioc;
  std::vector<uint8_t> body;
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    body = co_await Download(ss, peers_->HttpPort());
    // The plug-in's sessions run until the adapter closes.
    ss->Close();
  }());
  EXPECT_TRUE(body == peers_->File()) << name << ": downloaded bytes differ, " << body.size();
  if (HasFailure()) ADD_FAILURE() << "kcptun-server's log:\n" << peers_->Dir().Read(log);
}

const KcptunCase kKcptunCases[] = {
    {"aes", "fast", 1, false},      {"aes-128", "fast", 2, true},   {"aes-192", "normal", 1, false},
    {"salsa20", "fast2", 2, false}, {"blowfish", "fast3", 1, true}, {"twofish", "fast", 1, false},
    {"cast5", "fast", 2, false},    {"3des", "normal", 1, true},    {"tea", "fast2", 1, false},
    {"xtea", "fast3", 2, false},    {"xor", "fast", 1, true},       {"none", "manual", 2, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, KcptunServer, testing::ValuesIn(kKcptunCases),
                         [](const testing::TestParamInfo<KcptunCase>& info) {
                           std::string n = std::string(info.param.crypt) + "_" + info.param.mode +
                                           "_v" + std::to_string(info.param.smuxver) +
                                           (info.param.nocomp ? "_nocomp" : "_comp");
                           for (char& ch : n) {
                             if (ch == '-') ch = '_';
                           }
                           return n;
                         });

}  // namespace
}  // namespace tarsel::adapter::outbound

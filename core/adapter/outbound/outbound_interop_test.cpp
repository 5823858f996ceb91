// The HTTP and SOCKS5 adapters against real proxies started on loopback: tinyproxy with Basic
// authentication, stunnel4 in front of it (HTTP over TLS), dante with user and password
// (CONNECT and a DNS query to dnsmasq through UDP ASSOCIATE) and microsocks. nginx is the
// destination. The adapters are built from entries, as the configuration builds them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>
#include <regex>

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

namespace nc = common::net::conn;
using constant::Task;
using nerovik::testing::FindProgram;
using nerovik::testing::FreePort;
using nerovik::testing::NginxServer;
using nerovik::testing::PeerOptions;
using nerovik::testing::PeerProcess;
using nerovik::testing::Shell;
using nerovik::testing::TempDir;
using nerovik::testing::WaitTcpListening;

PeerOptions LogTo(std::string file) {
  PeerOptions o;
  o.log_file = std::move(file);
  return o;
}

constexpr char kPage[] = "nerovik-through-proxy";

std::shared_ptr<constant::Proxy> Build(const std::string& json) {
  RegisterProxyTypes();
  auto v = common::structure::FromJSON(json);
  EXPECT_TRUE(v.ok());
  auto p = ParseProxy(*v);
  EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error().text());
  return p.ok() ? std::shared_ptr<constant::Proxy>(*p) : nullptr;
}

std::string TypeOf(const constant::ProxyAdapter& a) {
  return nlohmann::json::parse(a.MarshalJSON())["type"];
}

// Dials 127.0.0.1:port through the proxy, sends a GET and returns the response (or the error).
Task<std::string> Fetch(std::shared_ptr<constant::Proxy> proxy, uint16_t port) {
  auto m = std::make_shared<constant::Metadata>();
  m->DstIP = boost::asio::ip::make_address("127.0.0.1");
  m->DstPort = port;
  auto c = co_await proxy->DialContext(context::cancel::Context::Background(), m);
  if (!c) co_return "error: " + c.error().text();
  (*c)->SetDeadline(nc::Clock::now() + std::chrono::seconds(10));
  std::string request = "GET / HTTP/1.0\r\nHost: nginx\r\n\r\n";
  co_await (*c)->Write(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(request.data()), request.size()));
  std::string response;
  std::vector<uint8_t> buf(4096);
  for (;;) {
    nc::IoResult r = co_await (*c)->Read(buf);
    response.append(buf.begin(), buf.begin() + r.n);
    if (r.err) break;
  }
  (*c)->Close();
  co_return response;
}

bool Served(const std::string& response) {
  return response.rfind("HTTP/1.1 200", 0) == 0 && response.find(kPage) != std::string::npos;
}

class OutboundInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir("nv-outbound");
    nginx_ = new NginxServer(
        {.locations = "location / { return 200 \"" + std::string(kPage) + "\\n\"; }"});
    ASSERT_TRUE(nginx_->Ready()) << nginx_->ErrorLog();
    nginxPort_ = nginx_->Port();
  }
  static void TearDownTestSuite() {
    delete nginx_;
    delete dir_;
  }

  static TempDir* dir_;
  static NginxServer* nginx_;
  static uint16_t nginxPort_;
  boost::asio::io_context ioc_;
};

TempDir* OutboundInterop::dir_ = nullptr;
NginxServer* OutboundInterop::nginx_ = nullptr;
uint16_t OutboundInterop::nginxPort_ = 0;

// tinyproxy on a free port with Basic authentication alice:wonderland.
PeerProcess StartTinyproxy(const TempDir& dir, uint16_t port) {
  std::string conf = "Port " + std::to_string(port) +
                     "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
                     "BasicAuth alice wonderland\nUser nobody\nGroup nogroup\n";
  return PeerProcess({"tinyproxy", "-d", "-c", dir.Write("tinyproxy.conf", conf)},
                     LogTo(dir.File("tinyproxy.log")));
}

// A self-signed certificate (srv.crt, srv.key) for proxy.test; returns its SHA-256
// fingerprint.
std::string MakeCertificate(const TempDir& dir) {
  const std::string d = dir.Path();
  Shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + d +
        "/srv.key -out " + d + "/srv.crt -subj /CN=proxy.test -days 2 2>/dev/null");
  std::string fingerprint = Shell("openssl x509 -noout -fingerprint -sha256 -in " + d + "/srv.crt");
  if (fingerprint.find('=') == std::string::npos) return "";
  fingerprint = fingerprint.substr(fingerprint.find('=') + 1);
  fingerprint.erase(fingerprint.find_last_not_of("\r\n") + 1);
  return fingerprint;
}

// stunnel4 taking TLS on `tls` with the certificate of MakeCertificate, passing to `plain`.
PeerProcess StartStunnel(const TempDir& dir, uint16_t tls, uint16_t plain) {
  const std::string d = dir.Path();
  std::string conf = "foreground = yes\npid =\n[proxy]\naccept = 127.0.0.1:" + std::to_string(tls) +
                     "\nconnect = 127.0.0.1:" + std::to_string(plain) + "\ncert = " + d +
                     "/srv.crt\nkey = " + d + "/srv.key\n";
  return PeerProcess({"stunnel4", dir.Write("stunnel-" + std::to_string(tls) + ".conf", conf)},
                     LogTo(dir.File("stunnel.log")));
}

TEST_F(OutboundInterop, HttpConnectThroughTinyproxyWithBasicAuth) {
  uint16_t port = FreePort();
  PeerProcess proxy = StartTinyproxy(*dir_, port);
  ASSERT_TRUE(proxy.WaitListening(port));
  const std::string entry = R"({"type":"http","name":"tiny","server":"127.0.0.1","port":)" +
                            std::to_string(port) + R"(,"username":"alice","password":)";

  auto good = Build(entry + R"("wonderland"})");
  ASSERT_NE(good, nullptr);
  EXPECT_EQ(TypeOf(*good), "Http");
  std::string response = nc::RunTask(ioc_, Fetch(good, nginxPort_));
  EXPECT_TRUE(Served(response)) << response;

  // tinyproxy asks for credentials with 407 and refuses wrong ones with 401.
  auto anonymous = Build(R"({"type":"http","name":"anon","server":"127.0.0.1","port":)" +
                         std::to_string(port) + "}");
  EXPECT_EQ(nc::RunTask(ioc_, Fetch(anonymous, nginxPort_)), "error: HTTP need auth");
  auto bad = Build(entry + R"("wrong"})");
  EXPECT_EQ(nc::RunTask(ioc_, Fetch(bad, nginxPort_)),
            "error: can not connect remote err code: 401");
}

TEST_F(OutboundInterop, HttpOverTlsThroughStunnelPinnedByFingerprint) {
  const std::string d = dir_->Path();
  std::string fingerprint = MakeCertificate(*dir_);
  ASSERT_FALSE(fingerprint.empty());

  uint16_t plain = FreePort();
  PeerProcess proxy = StartTinyproxy(*dir_, plain);
  ASSERT_TRUE(proxy.WaitListening(plain));
  uint16_t tls = FreePort();
  PeerProcess stunnel = StartStunnel(*dir_, tls, plain);
  ASSERT_TRUE(stunnel.WaitListening(tls));

  const std::string entry = R"({"type":"http","name":"tls","server":"127.0.0.1","port":)" +
                            std::to_string(tls) +
                            R"(,"tls":true,"username":"alice","password":"wonderland",)";
  auto pinned = Build(entry + R"("fingerprint":")" + fingerprint + R"("})");
  ASSERT_NE(pinned, nullptr);
  std::string response = nc::RunTask(ioc_, Fetch(pinned, nginxPort_));
  EXPECT_TRUE(Served(response)) << response;

  // The self-made certificate is not trusted without the pin.
  auto unpinned = Build(entry + R"("sni":"proxy.test"})");
  std::string refused = nc::RunTask(ioc_, Fetch(unpinned, nginxPort_));
  EXPECT_EQ(refused.rfind("error: 127.0.0.1:" + std::to_string(tls) + " connect error: tls: ", 0),
            0u)
      << refused;
}

// A system user for dante's username method (it checks the system's password database),
// removed again at the end.
class ThrowawayUser {
 public:
  ThrowawayUser() : name_("nvsocks" + std::to_string(::getpid() % 100000)) {
    Shell("useradd -M -N -s /usr/sbin/nologin " + name_ + " 2>/dev/null");
    Shell("echo '" + name_ + ":" + password_ + "' | chpasswd 2>&1");
  }
  ~ThrowawayUser() { Shell("userdel " + name_ + " 2>/dev/null"); }
  const std::string& name() const { return name_; }
  const std::string& password() const { return password_; }
  bool Exists() const { return !Shell("id -u " + name_ + " 2>/dev/null").empty(); }

 private:
  std::string name_;
  std::string password_ = "Tunnel-Pass-42";
};

// A DNS query for nerovik.test type A with id 0x4e56.
std::vector<uint8_t> Query() {
  std::vector<uint8_t> q = {0x4e, 0x56, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  for (std::string label : {"nerovik", "test"}) {
    q.push_back(static_cast<uint8_t>(label.size()));
    q.insert(q.end(), label.begin(), label.end());
  }
  q.insert(q.end(), {0, 0, 1, 0, 1});
  return q;
}

TEST_F(OutboundInterop, Socks5ThroughDanteWithUserAndUdpAssociate) {
  if (getuid() != 0) GTEST_SKIP() << "dante's username method needs a system user (root only)";
  ThrowawayUser user;
  ASSERT_TRUE(user.Exists());
  uint16_t port = FreePort();
  std::string conf = "logoutput: " + dir_->File("danted.log") +
                     "\ninternal: 127.0.0.1 port = " + std::to_string(port) +
                     "\nexternal: 127.0.0.1\nsocksmethod: username\nclientmethod: none\n"
                     "user.privileged: root\nuser.unprivileged: nobody\n"
                     "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                     "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: connect "
                     "udpassociate udpreply }\n";
  PeerProcess dante(
      {"danted", "-f", dir_->Write("danted.conf", conf), "-N", "1", "-p", dir_->File("danted.pid")},
      LogTo(dir_->File("danted.out")));
  ASSERT_TRUE(dante.WaitListening(port));

  uint16_t dnsPort = FreePort();
  PeerProcess dnsmasq(
      {"dnsmasq", "-k", "-C", "/dev/null", "--user=root", "-p", std::to_string(dnsPort),
       "--listen-address=127.0.0.1", "--bind-interfaces", "--no-resolv", "--no-hosts",
       "--address=/nerovik.test/192.0.2.7", "--pid-file=" + dir_->File("dnsmasq.pid")},
      LogTo(dir_->File("dnsmasq.log")));
  ASSERT_TRUE(dnsmasq.WaitListening(dnsPort)) << "dnsmasq answers on TCP and UDP alike";

  const std::string entry = R"({"type":"socks5","name":"dante","server":"127.0.0.1","port":)" +
                            std::to_string(port) + R"(,"udp":true,"username":")" + user.name() +
                            R"(","password":)";
  auto socks = Build(entry + "\"" + user.password() + "\"}");
  ASSERT_NE(socks, nullptr);
  EXPECT_EQ(TypeOf(*socks), "Socks5");
  EXPECT_TRUE(socks->SupportUDP());
  std::string response = nc::RunTask(ioc_, Fetch(socks, nginxPort_));
  EXPECT_TRUE(Served(response)) << response;

  auto wrong = Build(entry + R"("not-it"})");
  EXPECT_EQ(nc::RunTask(ioc_, Fetch(wrong, nginxPort_)), "error: rejected username/password");

  // A DNS query through the association reaches dnsmasq and its answer comes back.
  auto ask = [&]() -> Task<std::string> {
    auto m = std::make_shared<constant::Metadata>();
    m->NetWork = constant::UDP;
    m->DstIP = boost::asio::ip::make_address("127.0.0.1");
    m->DstPort = dnsPort;
    auto pc = co_await socks->ListenPacketContext(context::cancel::Context::Background(), m);
    if (!pc) co_return "error: " + pc.error().text();
    (*pc)->SetReadDeadline(nc::Clock::now() + std::chrono::seconds(3));
    std::vector<uint8_t> answer(1500);
    nc::ReadFromResult r;
    // dnsmasq may still be starting: ask a few times.
    for (int attempt = 0; attempt < 5; ++attempt) {
      auto query = Query();
      co_await (*pc)->WriteTo(query, nc::Addr::Udp(*m->DstIP, dnsPort));
      (*pc)->SetReadDeadline(nc::Clock::now() + std::chrono::milliseconds(600));
      r = co_await (*pc)->ReadFrom(answer);
      if (!r.err) break;
    }
    (*pc)->Close();
    if (r.err) co_return "error: " + r.err.text();
    if (r.n < 16 || answer[0] != 0x4e || answer[1] != 0x56) co_return "bad answer";
    std::vector<uint8_t> tail(answer.begin() + r.n - 4, answer.begin() + r.n);
    co_return r.addr.String() + " " + std::to_string(tail[0]) + "." + std::to_string(tail[1]) +
        "." + std::to_string(tail[2]) + "." + std::to_string(tail[3]);
  };
  EXPECT_EQ(nc::RunTask(ioc_, ask()), "127.0.0.1:" + std::to_string(dnsPort) + " 192.0.2.7");
}

TEST_F(OutboundInterop, Socks5ThroughMicrosocks) {
  uint16_t port = FreePort();
  PeerProcess microsocks({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)});
  ASSERT_TRUE(microsocks.WaitListening(port));
  auto socks = Build(R"({"type":"socks5","name":"micro","server":"127.0.0.1","port":)" +
                     std::to_string(port) + "}");
  ASSERT_NE(socks, nullptr);
  EXPECT_FALSE(socks->SupportUDP());
  std::string response = nc::RunTask(ioc_, Fetch(socks, nginxPort_));
  EXPECT_TRUE(Served(response)) << response;

  // The same server behind stunnel4: SOCKS5 inside TLS.
  ASSERT_FALSE(MakeCertificate(*dir_).empty());
  uint16_t tls = FreePort();
  PeerProcess stunnel = StartStunnel(*dir_, tls, port);
  ASSERT_TRUE(stunnel.WaitListening(tls));
  auto secured = Build(R"({"type":"socks5","name":"micro-tls","server":"127.0.0.1","port":)" +
                       std::to_string(tls) + R"(,"tls":true,"skip-cert-verify":true})");
  ASSERT_NE(secured, nullptr);
  response = nc::RunTask(ioc_, Fetch(secured, nginxPort_));
  EXPECT_TRUE(Served(response)) << response;
}

}  // namespace
}  // namespace tarsel::adapter::outbound

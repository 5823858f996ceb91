// The security layer in front of real clients: openssl s_client against the TLS server under
// each client certificate policy, a certificate file rewritten while the listener runs, and an
// HTTP proxy behind REALITY whose borrowed site is nginx: curl sees nginx, our REALITY client
// gets a proxy session of its own; and curl's HTTPS proxy into a mixed listener behind TLS.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

#include "common/convert/base64.h"
#include "common/net/conn/run_for_test.h"
#include "common/net/conn/tcp_conn.h"
#include "component/listen/listen_config.h"
#include "component/listen/tcp_server.h"
#include "component/tls/fingerprint.h"
#include "component/tls/reality.h"
#include "constant/path.h"
#include "listener/http/server.h"
#include "listener/mixed/mixed.h"
#include "listener/security/security.h"
#include "listener/sockets/fake_tunnel_for_test.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace tarsel::listener::security {
namespace {

namespace asio = boost::asio;
using nerovik::testing::Shell;

bool HaveTools() {
  return !nerovik::testing::FindProgram("openssl").empty() &&
         !nerovik::testing::FindProgram("nginx").empty() &&
         !nerovik::testing::FindProgram("curl").empty();
}

// Runs the commands in `dir`; false when one fails.
bool RunAll(const std::string& dir, const std::vector<std::string>& commands) {
  for (const auto& cmd : commands) {
    if (std::system(("cd " + dir + " && " + cmd + " >/dev/null 2>&1").c_str()) != 0) {
      ADD_FAILURE() << cmd;
      return false;
    }
  }
  return true;
}

// A certificate "<name>.crt"/"<name>.key" for `cn`, issued by the CA "<ca>" (or self-signed).
std::vector<std::string> Issue(const std::string& name, const std::string& cn,
                               const std::string& ca, const std::string& extension) {
  std::vector<std::string> out = {
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
      "-keyout " +
      name + ".key -out " + name + ".csr -subj /CN=" + cn};
  out.push_back("printf '" + extension + "\\n' > " + name + ".ext");
  out.push_back("openssl x509 -req -in " + name + ".csr -CA " + ca + ".crt -CAkey " + ca +
                ".key -CAcreateserial -out " + name + ".crt -days 2 -extfile " + name + ".ext");
  return out;
}

std::vector<std::string> NewCA(const std::string& name) {
  return {"openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + name +
          ".key -out " + name + ".crt -subj /CN=" + name + " -days 2"};
}

// The engine on a thread of its own, as the listeners run in the core.
class Engine {
 public:
  Engine() : work_(ioc_.get_executor()), thread_([this] { ioc_.run(); }) {}
  ~Engine() {
    work_.reset();
    ioc_.stop();
    thread_.join();
  }
  asio::io_context& ioc() { return ioc_; }

 private:
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

// A server that answers every client that passes the layer with "ok" and hangs up.
std::shared_ptr<component::listen::TcpServer> ServeOk(Engine& engine, const Layer& layer) {
  auto answer = [](common::net::conn::ConnPtr c) {
    asio::co_spawn(
        c->get_executor(),
        [c]() -> common::net::conn::Task<void> {
          static const uint8_t kOk[] = {'o', 'k', '\n'};
          co_await c->Write(kOk);
          (void)c->Close();
        },
        asio::detached);
  };
  auto server = component::listen::TcpServer::Listen(engine.ioc().get_executor(),
                                                     component::listen::NewListenConfig(),
                                                     "127.0.0.1:0", layer.Guard(answer));
  EXPECT_TRUE(server) << server.error().text();
  return server ? *server : nullptr;
}

uint16_t PortOf(const std::string& address) {
  return static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
}

// What s_client printed talking to `port`, with the client certificate "<cert>.crt" if any;
// `extra` "-ign_eof" waits for the server to hang up.
std::string SClient(uint16_t port, const std::string& dir, const std::string& cert,
                    const std::string& extra = "") {
  std::string cmd =
      "cd " + dir + " && timeout 10 openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
      " -servername test.local -CAfile ca.crt " + "-verify_return_error -ign_eof " + extra;
  if (!cert.empty()) cmd += " -cert " + cert + ".crt -key " + cert + ".key";
  return Shell(cmd + " </dev/null 2>&1");
}

bool Answered(const std::string& output) {
  return std::regex_search(output, std::regex("(^|\n)ok\n"));
}

TEST(SecurityInteropTest, ClientCertificatePolicies) {
  if (!HaveTools()) GTEST_SKIP() << "needs openssl, nginx and curl";
  nerovik::testing::TempDir dir("nv-tls-server");
  std::vector<std::string> script = NewCA("ca");
  for (const auto& c : NewCA("other"))
    script.push_back(c);
  for (const auto& c : Issue("server", "test.local", "ca", "subjectAltName=DNS:test.local"))
    script.push_back(c);
  for (const auto& c : Issue("trusted", "alice", "ca", "extendedKeyUsage=clientAuth"))
    script.push_back(c);
  for (const auto& c : Issue("stranger", "mallory", "other", "extendedKeyUsage=clientAuth"))
    script.push_back(c);
  ASSERT_TRUE(RunAll(dir.Path(), script));

  struct Case {
    std::string policy;
    bool without, trusted, stranger;  // whether each client is served
  };
  const std::vector<Case> cases = {
      {"", true, true, true},
      {"request", true, true, true},
      {"require-any", false, true, true},
      {"verify-if-given", true, true, false},
      {"require-and-verify", false, true, false},
  };
  Engine engine;
  for (const auto& c : cases) {
    SCOPED_TRACE("policy \"" + c.policy + "\"");
    Settings settings;
    settings.Certificate = dir.Read("server.crt");
    settings.PrivateKey = dir.Read("server.key");
    settings.ClientAuthType = c.policy;
    if (c.policy == "verify-if-given" || c.policy == "require-and-verify")
      settings.ClientAuthCert = dir.Read("ca.crt");
    settings.NextProtos = {"h2", "http/1.1"};
    auto layer = New(settings, nullptr, Modes{});
    ASSERT_TRUE(layer) << layer.error().text();
    auto server = ServeOk(engine, *layer);
    ASSERT_TRUE(server);
    const uint16_t port = PortOf(server->Address());

    const std::string without = SClient(port, dir.Path(), "", "-ign_eof -alpn http/1.1,spdy/1");
    EXPECT_EQ(Answered(without), c.without) << without;
    // The server's first choice the client offers.
    if (c.without) {
      EXPECT_NE(without.find("ALPN protocol: http/1.1"), std::string::npos) << without;
    }
    const std::string trusted = SClient(port, dir.Path(), "trusted", "-ign_eof");
    EXPECT_EQ(Answered(trusted), c.trusted) << trusted;
    const std::string stranger = SClient(port, dir.Path(), "stranger", "-ign_eof");
    EXPECT_EQ(Answered(stranger), c.stranger) << stranger;
    server->Close();
  }
}

TEST(SecurityInteropTest, RewrittenCertificateServesTheNextHandshake) {
  if (!HaveTools()) GTEST_SKIP() << "needs openssl, nginx and curl";
  nerovik::testing::TempDir dir("nv-tls-rotate");
  std::vector<std::string> script = NewCA("ca");
  for (const auto& c : Issue("one", "one.test", "ca", "subjectAltName=DNS:test.local"))
    script.push_back(c);
  for (const auto& c : Issue("two", "two.test", "ca", "subjectAltName=DNS:test.local"))
    script.push_back(c);
  script.push_back("cp one.crt server.crt && cp one.key server.key");
  ASSERT_TRUE(RunAll(dir.Path(), script));
  // Paths are read inside the home directory only.
  const std::string home = constant::GetPath().HomeDir();
  constant::SetHomeDir(dir.Path());

  Engine engine;
  Settings settings;
  settings.Certificate = "server.crt";
  settings.PrivateKey = "server.key";
  auto layer = New(settings, nullptr, Modes{});
  ASSERT_TRUE(layer) << layer.error().text();
  auto server = ServeOk(engine, *layer);
  ASSERT_TRUE(server);
  const uint16_t port = PortOf(server->Address());

  const std::string first = SClient(port, dir.Path(), "", "-ign_eof");
  EXPECT_TRUE(Answered(first)) << first;
  EXPECT_NE(first.find("CN = one.test"), std::string::npos) << first;

  ASSERT_TRUE(RunAll(dir.Path(), {"cp two.key server.key.new && cp two.crt server.crt.new && "
                                  "mv server.key.new server.key && mv server.crt.new server.crt"}));
  std::string next;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    next = SClient(port, dir.Path(), "", "-ign_eof");
    if (next.find("CN = two.test") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(next.find("CN = two.test"), std::string::npos) << next;
  EXPECT_TRUE(Answered(next)) << next;
  server->Close();
  constant::SetHomeDir(home);
}

struct X25519Pair {
  std::string private_text;  // unpadded URL-safe base64
  std::array<uint8_t, 32> public_key{};
};

X25519Pair NewRealityKeys() {
  X25519Pair out;
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
  std::string raw(32, '\0');
  size_t n = raw.size();
  EVP_PKEY_get_raw_private_key(key, reinterpret_cast<uint8_t*>(raw.data()), &n);
  n = out.public_key.size();
  EVP_PKEY_get_raw_public_key(key, out.public_key.data(), &n);
  EVP_PKEY_free(key);
  out.private_text = common::convert::EncodeBase64(common::convert::kRawURLEncoding, raw);
  return out;
}

TEST(SecurityInteropTest, RealityBorrowsNginxAndServesItsOwnClients) {
  if (!HaveTools()) GTEST_SKIP() << "needs openssl, nginx and curl";
  nerovik::testing::TempDir dir("nv-reality-server");
  std::vector<std::string> script = NewCA("ca");
  for (const auto& c : Issue("site", "test.local", "ca", "subjectAltName=DNS:test.local"))
    script.push_back(c);
  ASSERT_TRUE(RunAll(dir.Path(), script));
  nerovik::testing::NginxServer nginx({.locations = "location / { return 200 \"nginx page\\n\"; }",
                                       .certificate = dir.File("site.crt"),
                                       .key = dir.File("site.key")});
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();

  const X25519Pair keys = NewRealityKeys();
  Engine engine;
  auto tunnel = std::make_shared<testing::FakeTunnel>();
  config::AuthServer as;
  as.Listen = "127.0.0.1:0";
  as.AuthStore = auth::NewAuthStore(nullptr);
  as.RealityConfig.Dest = "127.0.0.1:" + std::to_string(nginx.TlsPort());
  as.RealityConfig.PrivateKey = keys.private_text;
  as.RealityConfig.ShortID = {"0123abcd"};
  as.RealityConfig.ServerNames = {"test.local"};
  as.RealityConfig.MaxTimeDifference = 60000000;
  auto listener = sockets::StartProxy(http::kProxyKind, engine.ioc().get_executor(),
                                      component::listen::NewListenConfig(), tunnel,
                                      {adapter::inbound::WithInName("reality-http")}, as);
  ASSERT_TRUE(listener) << listener.error().text();
  const uint16_t port = PortOf((*listener)->Address());

  // A browser (or a prober) sees the site: its page, its certificate.
  const std::string page =
      Shell("timeout 10 curl -sk --resolve test.local:" + std::to_string(port) +
            ":127.0.0.1 https://test.local:" + std::to_string(port) + "/");
  EXPECT_EQ(page, "nginx page\n");
  const std::string shown = SClient(port, dir.Path(), "", "-brief -no_ign_eof");
  EXPECT_NE(shown.find("Peer certificate: CN = test.local"), std::string::npos) << shown;

  // Clients whose token does not pass are relayed to the site like the browser: the site's
  // certificate proves no REALITY key, so none of them gets a session.
  struct Stranger {
    const char* name;
    std::string server_name;
    std::array<uint8_t, 8> short_id;
    std::array<uint8_t, 32> public_key;
  };
  const std::array<uint8_t, 8> good_id = {0x01, 0x23, 0xab, 0xcd};
  const std::vector<Stranger> strangers = {
      {"unknown short id", "test.local", {0x01, 0x23, 0xab, 0xce}, keys.public_key},
      {"unlisted server name", "other.local", good_id, keys.public_key},
      {"another server's key", "test.local", good_id, NewRealityKeys().public_key},
  };
  for (const auto& s : strangers) {
    SCOPED_TRACE(s.name);
    asio::io_context ioc;
    Error refused;
    common::net::conn::RunTask(ioc, [&]() -> common::net::conn::Task<void> {
      auto tcp = co_await common::net::conn::DialTcp({asio::ip::make_address("127.0.0.1"), port});
      if (!tcp) co_return;
      component::tls::RealityConfig client;
      client.PublicKey = s.public_key;
      client.ShortID = s.short_id;
      auto conn = co_await component::tls::GetRealityConn(
          nullptr, *tcp, s.server_name, client, component::tls::GetFingerprint("chrome").first);
      refused = conn ? Error{} : conn.error();
      if (conn) (void)(*conn)->Close();
    }());
    ASSERT_TRUE(refused) << "got a session";
    // The site's certificate, checked against roots that do not hold the test CA.
    EXPECT_NE(refused.text().find("certificate"), std::string::npos) << refused.text();
  }

  // Our REALITY client gets the HTTP proxy itself, and through it the site's plain port.
  asio::io_context ioc;
  std::string answer;
  Error err;
  common::net::conn::RunTask(ioc, [&]() -> common::net::conn::Task<void> {
    auto tcp = co_await common::net::conn::DialTcp({asio::ip::make_address("127.0.0.1"), port});
    if (!tcp) {
      err = tcp.error();
      co_return;
    }
    component::tls::RealityConfig client;
    client.PublicKey = keys.public_key;
    client.ShortID = good_id;
    auto conn = co_await component::tls::GetRealityConn(
        nullptr, *tcp, "test.local", client, component::tls::GetFingerprint("chrome").first);
    if (!conn) {
      err = conn.error();
      co_return;
    }
    const std::string site = "127.0.0.1:" + std::to_string(nginx.Port());
    const std::string request =
        "GET http://" + site + "/ HTTP/1.1\r\nHost: " + site + "\r\nConnection: close\r\n\r\n";
    co_await (*conn)->Write(
        std::span(reinterpret_cast<const uint8_t*>(request.data()), request.size()));
    std::vector<uint8_t> buffer(4096);
    for (;;) {
      auto r = co_await (*conn)->Read(buffer);
      answer.append(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(r.n));
      if (r.err) break;
    }
  }());
  ASSERT_FALSE(err) << err.text();
  EXPECT_NE(answer.find("HTTP/1.1 200"), std::string::npos) << answer;
  EXPECT_NE(answer.find("nginx page"), std::string::npos) << answer;
  bool proxied = false;
  for (const auto& m : tunnel->Tcp())
    proxied |= m.InName == "reality-http" && m.DstPort == nginx.Port();
  EXPECT_TRUE(proxied);
  (*listener)->Close();
}

TEST(SecurityInteropTest, MixedProxyInsideTls) {
  if (!HaveTools()) GTEST_SKIP() << "needs openssl, nginx and curl";
  nerovik::testing::TempDir dir("nv-tls-mixed");
  std::vector<std::string> script = NewCA("ca");
  for (const auto& c : Issue("server", "test.local", "ca", "subjectAltName=DNS:test.local"))
    script.push_back(c);
  ASSERT_TRUE(RunAll(dir.Path(), script));
  nerovik::testing::NginxServer nginx(
      {.locations = "location / { return 200 \"nginx page\\n\"; }"});
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();

  Engine engine;
  auto tunnel = std::make_shared<testing::FakeTunnel>();
  config::AuthServer as;
  as.Listen = "127.0.0.1:0";
  as.AuthStore = auth::NewAuthStore(nullptr);
  as.Certificate = dir.Read("server.crt");
  as.PrivateKey = dir.Read("server.key");
  auto listener = sockets::StartProxy(mixed::kProxyKind, engine.ioc().get_executor(),
                                      component::listen::NewListenConfig(), tunnel,
                                      {adapter::inbound::WithInName("tls-mixed")}, as);
  ASSERT_TRUE(listener) << listener.error().text();
  const std::string port = std::to_string(PortOf((*listener)->Address()));

  // The first byte is read after the handshake: the HTTP proxy inside TLS, checked against the
  // test CA as curl's HTTPS proxy.
  const std::string page = Shell("timeout 10 curl -s --proxy-cacert " + dir.File("ca.crt") +
                                 " -x https://test.local:" + port +
                                 " --resolve test.local:" + port + ":127.0.0.1 " + nginx.Url("/"));
  EXPECT_EQ(page, "nginx page\n");
  // A client that skips TLS gets nothing.
  const std::string plain =
      Shell("timeout 10 curl -s -x http://127.0.0.1:" + port + " " + nginx.Url("/"));
  EXPECT_EQ(plain, "");
  (*listener)->Close();
}

}  // namespace
}  // namespace tarsel::listener::security

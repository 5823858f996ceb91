// Two real NerovikCores with the Sudoku HTTP tunnel between them: curl through the client
// core's mixed port fetches a file from nginx byte for byte over a table of tunnel modes,
// directly and through an nginx front that proxies plain HTTP/1.1 without buffering; requests
// that are no tunnel request (a browser's GET, a TLS ClientHello) reach the fallback replayed
// exactly; the key exchange riding the opening request saves one upload, counted in nginx's log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>

#include "bridge/test_client.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/self_signed_certificate.h"
#include "support/temp_dir.h"

namespace tarsel::bridge::sudoku_tunnel_e2e {

using nerovik::testing::FreePort;
using nerovik::testing::NginxServer;
using nerovik::testing::Shell;
using nerovik::testing::TempDir;
using nerovik::testing::WaitTcpListening;
using nerovik::testing::WriteSelfSignedCertificate;
using testing::CoreClient;
using testing::Json;
using testing::LinesClientConfig;
using testing::StartWithConfig;

constexpr char kTunnelKey[] = "sudoku-tunnel-e2e-key";

struct TunnelCase {
  const char* name;
  const char* listener_mode;
  const char* client_mode;
  const char* path_root;  // "" for none
  // The client talks to the listener, or to an nginx front that proxies to it: plain HTTP/1.1,
  // or TLS with a throwaway certificate, offering "h2" and "http/1.1" (ws: "http/1.1") and
  // speaking what the front chose: HTTP/2, or HTTP/1.1 from a front with HTTP/2 off.
  enum Front { kDirect, kPlainFront, kTlsFront, kTlsFrontWithoutHttp2 } front;
  // The client's "http-mask-multiplex". Its "auto" shares one HTTP client among tunnels, whose
  // key exchange runs inside the tunnel (except for ws); every other case rides the exchange on
  // the opening request. "on" carries every connection in one multiplexed session.
  const char* multiplex;
};

constexpr TunnelCase kTunnelCases[] = {
    {"stream", "stream", "stream", "", TunnelCase::kDirect, "off"},
    {"poll", "poll", "poll", "", TunnelCase::kDirect, "off"},
    {"auto-server-stream-client", "auto", "stream", "", TunnelCase::kDirect, "off"},
    {"auto-both", "auto", "auto", "", TunnelCase::kDirect, "off"},
    // Stream refused by a poll-only server: "auto" turns to poll.
    {"auto-client-poll-server", "poll", "auto", "", TunnelCase::kDirect, "off"},
    {"stream-path-root", "stream", "stream", "edge_7", TunnelCase::kDirect, "off"},
    {"poll-multiplex-auto", "poll", "poll", "", TunnelCase::kDirect, "auto"},
    {"stream-multiplex-auto-front", "stream", "stream", "", TunnelCase::kPlainFront, "auto"},
    {"ws-multiplex-auto-tls-front", "ws", "ws", "", TunnelCase::kTlsFront, "auto"},
    // The shared client's connections prepared with their TLS done, HTTP/2 or HTTP/1.1.
    {"stream-multiplex-auto-tls-front", "stream", "stream", "", TunnelCase::kTlsFront, "auto"},
    {"poll-multiplex-auto-tls-front-http1", "poll", "poll", "", TunnelCase::kTlsFrontWithoutHttp2,
     "auto"},
    // One multiplexed session over one tunnel, started once the tunnel carries traffic.
    {"stream-multiplex-on", "stream", "stream", "", TunnelCase::kDirect, "on"},
    {"poll-multiplex-on-front", "poll", "poll", "", TunnelCase::kPlainFront, "on"},
    {"ws", "ws", "ws", "", TunnelCase::kDirect, "off"},
    {"ws-auto-server", "auto", "ws", "", TunnelCase::kDirect, "off"},
    {"stream-front", "stream", "stream", "", TunnelCase::kPlainFront, "off"},
    {"ws-front-path-root", "ws", "ws", "edge_7", TunnelCase::kPlainFront, "off"},
    {"poll-front-path-root", "poll", "poll", "edge_7", TunnelCase::kPlainFront, "off"},
    {"stream-tls-front", "stream", "stream", "", TunnelCase::kTlsFront, "off"},
    {"poll-tls-front", "auto", "poll", "edge_7", TunnelCase::kTlsFront, "off"},
    {"ws-tls-front", "ws", "ws", "", TunnelCase::kTlsFront, "off"},
    {"stream-tls-front-http1", "stream", "stream", "", TunnelCase::kTlsFrontWithoutHttp2, "off"},
    {"poll-tls-front-http1", "poll", "poll", "edge_7", TunnelCase::kTlsFrontWithoutHttp2, "off"},
};

// Sets variables for the processes the test starts, and restores them.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(std::vector<std::pair<std::string, std::string>> vars) {
    for (auto& [name, value] : vars) {
      const char* old = getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, old] : saved_) {
      if (old)
        setenv(name.c_str(), old->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

Json ServerConfig(const Json& listeners) {
  return Json{{"mode", "rule"},
              {"log-level", "info"},
              {"listeners", listeners},
              {"rule", Json::array({"MATCH,DIRECT"})}};
}

// nginx in front of a listener: HTTP/1.1 without buffering either way, web socket upgrades
// passed on.
nerovik::testing::NginxOptions FrontOptions(uint16_t listener_port, const TempDir& tls_dir,
                                            bool http2 = true) {
  return {.locations = "location / { proxy_pass http://127.0.0.1:" + std::to_string(listener_port) +
                       "; proxy_http_version 1.1; proxy_buffering off; "
                       "proxy_request_buffering off; proxy_set_header Upgrade $http_upgrade; "
                       "proxy_set_header Connection $front_connection; "
                       "proxy_read_timeout 60s; }",
          .http = "map $http_upgrade $front_connection { default upgrade; '' ''; }",
          .certificate = tls_dir.File("tls.crt"),
          .key = tls_dir.File("tls.key"),
          .http2 = http2};
}

void FetchOverTunnels(size_t size, const std::vector<TunnelCase>& cases) {
  TempDir dir("sudoku-tunnel-e2e");
  Shell("head -c " + std::to_string(size) + " /dev/urandom > '" + dir.File("big.bin") + "'");
  const std::string want = Shell("sha256sum < '" + dir.File("big.bin") + "' | cut -c1-64");
  WriteSelfSignedCertificate(dir);
  NginxServer origin({.root = dir.Path()});
  ASSERT_TRUE(origin.Ready()) << origin.ErrorLog();

  Json listeners = Json::array(), proxies = Json::array();
  std::vector<uint16_t> ports;
  std::vector<std::unique_ptr<NginxServer>> fronts;
  for (const TunnelCase& c : cases) {
    const uint16_t port = FreePort();
    ports.push_back(port);
    Json listener{{"name", std::string("in-") + c.name},
                  {"type", "sudoku"},
                  {"listen", "127.0.0.1"},
                  {"port", port},
                  {"key", kTunnelKey},
                  {"aead-method", "chacha20-poly1305"},
                  {"http-mask-mode", c.listener_mode}};
    uint16_t server_port = port;
    if (c.front != TunnelCase::kDirect) {
      const bool tls_front = c.front != TunnelCase::kPlainFront;
      fronts.push_back(std::make_unique<NginxServer>(
          FrontOptions(port, dir, c.front != TunnelCase::kTlsFrontWithoutHttp2)));
      server_port = tls_front ? fronts.back()->TlsPort() : fronts.back()->Port();
    }
    Json proxy{{"name", c.name},
               {"type", "sudoku"},
               {"server", "127.0.0.1"},
               {"port", server_port},
               {"key", kTunnelKey},
               {"aead-method", "chacha20-poly1305"},
               {"http-mask-mode", c.client_mode},
               {"http-mask-multiplex", c.multiplex}};
    if (c.front == TunnelCase::kTlsFront || c.front == TunnelCase::kTlsFrontWithoutHttp2) {
      proxy["http-mask-tls"] = true;
      proxy["http-mask-host"] = "localhost";
    }
    if (*c.path_root) {
      listener["path-root"] = c.path_root;
      proxy["path-root"] = c.path_root;
    }
    listeners.push_back(listener);
    proxies.push_back(proxy);
  }
  for (const auto& front : fronts)
    ASSERT_TRUE(front->Ready()) << front->ErrorLog();
  TempDir server_home("sudoku-tunnel-e2e-server");
  CoreClient server(NEROVIK_CORE_PATH);
  ASSERT_TRUE(server.Connected());
  ASSERT_EQ(StartWithConfig(server, server_home.Path(), ServerConfig(listeners)), "");
  for (uint16_t port : ports)
    ASSERT_TRUE(WaitTcpListening(port));

  // A proxy from the environment at a closed port: tunnel requests go through the adapter's
  // own dialer only (a proxy from the environment would bypass "dialer-proxy").
  const std::string closed_proxy = "http://127.0.0.1:" + std::to_string(FreePort());
  ScopedEnvironment proxy_env(
      {{"HTTP_PROXY", closed_proxy}, {"HTTPS_PROXY", closed_proxy}, {"ALL_PROXY", closed_proxy}});
  TempDir client_home("sudoku-tunnel-e2e-client");
  CoreClient client(NEROVIK_CORE_PATH);
  ASSERT_TRUE(client.Connected());
  const uint16_t mixed = FreePort();
  Json client_config = LinesClientConfig(mixed, proxies);
  // The fronts' throwaway certificate is trusted; nothing else changes in verification.
  client_config["tls"] = {
      {"custom-certifactes", Json::array({Shell("cat '" + dir.File("tls.crt") + "'")})}};
  ASSERT_EQ(StartWithConfig(client, client_home.Path(), client_config), "");
  ASSERT_TRUE(WaitTcpListening(mixed));
  // Poll carries every byte in base64 text: in the sanitizer build 50 MB take minutes.
  const std::string time_limit = std::to_string(std::max<size_t>(120, 8 * (size >> 20)));
  for (const TunnelCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        client.Call("changeProxy", Json{{"group-name", "Lines"}, {"proxy-name", c.name}}.dump())
            .get<std::string>(),
        "");
    EXPECT_EQ(
        Shell("curl -s -m " + time_limit + " -x socks5h://127.0.0.1:" + std::to_string(mixed) +
              " " + origin.Url("/big.bin") + " | sha256sum | cut -c1-64"),
        want);
  }
  EXPECT_EQ(client.Call("stopListener"), true);
  EXPECT_EQ(server.Call("stopListener"), true);
}

std::vector<TunnelCase> AllTunnelCases() {
  return {std::begin(kTunnelCases), std::end(kTunnelCases)};
}

TEST(SudokuHttpTunnelE2E, CurlFetchesFourMegabytesOverEveryTunnel) {
  FetchOverTunnels(4u << 20, AllTunnelCases());
}

// Minutes in the sanitizer build: only with the slow tests.
TEST(SudokuHttpTunnelE2E, DISABLED_CurlFetchesFiftyMegabytesOverEveryTunnel) {
  FetchOverTunnels(50u << 20, AllTunnelCases());
}

// The same small fetch through two stream tunnels behind nginx fronts that log every request:
// one whose key exchange rides the authorize request, one (multiplex "auto") whose exchange
// runs inside the tunnel. The second needs one upload more, the client's hello; the first
// carries its hello in the authorize request's "ed".
TEST(SudokuHttpTunnelE2E, EarlyHandshakeSavesTheInTunnelRoundTrip) {
  TempDir dir("sudoku-tunnel-e2e-early");
  dir.Write("small.txt", "a small page\n");
  WriteSelfSignedCertificate(dir);
  NginxServer origin({.root = dir.Path()});
  ASSERT_TRUE(origin.Ready()) << origin.ErrorLog();
  struct Line {
    const char* name;
    const char* multiplex;
  };
  const Line lines[] = {{"early-on", "off"}, {"early-off", "auto"}};
  Json listeners = Json::array(), proxies = Json::array();
  std::vector<std::unique_ptr<NginxServer>> fronts;
  std::vector<uint16_t> ports;
  for (const Line& line : lines) {
    ports.push_back(FreePort());
    listeners.push_back(Json{{"name", std::string("in-") + line.name},
                             {"type", "sudoku"},
                             {"listen", "127.0.0.1"},
                             {"port", ports.back()},
                             {"key", kTunnelKey},
                             {"http-mask-mode", "stream"}});
    auto options = FrontOptions(ports.back(), dir);
    options.access_log = true;
    fronts.push_back(std::make_unique<NginxServer>(options));
    ASSERT_TRUE(fronts.back()->Ready()) << fronts.back()->ErrorLog();
    proxies.push_back(Json{{"name", line.name},
                           {"type", "sudoku"},
                           {"server", "127.0.0.1"},
                           {"port", fronts.back()->Port()},
                           {"key", kTunnelKey},
                           {"http-mask-mode", "stream"},
                           {"http-mask-multiplex", line.multiplex}});
  }
  TempDir server_home("sudoku-tunnel-e2e-early-server");
  CoreClient server(NEROVIK_CORE_PATH);
  ASSERT_TRUE(server.Connected());
  ASSERT_EQ(StartWithConfig(server, server_home.Path(), ServerConfig(listeners)), "");
  for (uint16_t port : ports)
    ASSERT_TRUE(WaitTcpListening(port));
  TempDir client_home("sudoku-tunnel-e2e-early-client");
  CoreClient client(NEROVIK_CORE_PATH);
  ASSERT_TRUE(client.Connected());
  const uint16_t mixed = FreePort();
  ASSERT_EQ(StartWithConfig(client, client_home.Path(), LinesClientConfig(mixed, proxies)), "");
  ASSERT_TRUE(WaitTcpListening(mixed));
  auto count = [](const std::string& log, const std::string& what) {
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
      ++n;
    return n;
  };
  size_t uploads[2] = {0, 0};
  for (size_t i = 0; i < std::size(lines); ++i) {
    SCOPED_TRACE(lines[i].name);
    EXPECT_EQ(client
                  .Call("changeProxy",
                        Json{{"group-name", "Lines"}, {"proxy-name", lines[i].name}}.dump())
                  .get<std::string>(),
              "");
    EXPECT_EQ(Shell("curl -s -m 20 -x socks5h://127.0.0.1:" + std::to_string(mixed) + " " +
                    origin.Url("/small.txt")),
              "a small page\n");
    // The tunnel's Close comes after curl has its answer: wait for it in the log.
    std::string log;
    for (int tries = 0; tries < 100; ++tries) {
      log = fronts[i]->AccessLog();
      if (count(log, "close=1") > 0) break;
      Shell("sleep 0.05");
    }
    EXPECT_EQ(count(log, "GET /session"), 1u) << log;
    EXPECT_EQ(count(log, "GET /session?ed="), i == 0 ? 1u : 0u) << log;
    uploads[i] = count(log, "/api/v1/upload?seq=");
  }
  EXPECT_EQ(uploads[1], uploads[0] + 1);
  EXPECT_EQ(client.Call("stopListener"), true);
  EXPECT_EQ(server.Call("stopListener"), true);
}

// A listener in "auto" with nginx as its fallback: a browser's GET (no tunnel header) and a
// TLS ClientHello are handed over with every byte read, so curl gets what nginx answers
// directly.
TEST(SudokuHttpTunnelE2E, StrangersReachTheFallbackAsDirectly) {
  TempDir dir("sudoku-tunnel-e2e-fallback");
  dir.Write("index.html", "<html>an ordinary web site</html>\n");
  WriteSelfSignedCertificate(dir);
  NginxServer nginx(
      {.root = dir.Path(), .certificate = dir.File("tls.crt"), .key = dir.File("tls.key")});
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();
  struct Stranger {
    const char* name;
    uint16_t fallback_port;
    std::string scheme;
  };
  const Stranger strangers[] = {{"plain-get", nginx.Port(), "http"},
                                {"tls-client-hello", nginx.TlsPort(), "https"}};
  Json listeners = Json::array();
  std::vector<uint16_t> ports;
  for (const Stranger& s : strangers) {
    ports.push_back(FreePort());
    listeners.push_back(Json{{"name", std::string("in-") + s.name},
                             {"type", "sudoku"},
                             {"listen", "127.0.0.1"},
                             {"port", ports.back()},
                             {"key", kTunnelKey},
                             {"http-mask-mode", "auto"},
                             {"fallback", "127.0.0.1:" + std::to_string(s.fallback_port)}});
  }
  TempDir server_home("sudoku-tunnel-e2e-fallback-server");
  CoreClient server(NEROVIK_CORE_PATH);
  ASSERT_TRUE(server.Connected());
  ASSERT_EQ(StartWithConfig(server, server_home.Path(), ServerConfig(listeners)), "");
  for (size_t i = 0; i < std::size(strangers); ++i) {
    SCOPED_TRACE(strangers[i].name);
    ASSERT_TRUE(WaitTcpListening(ports[i]));
    const std::string curl = "curl -sk -m 5 -i " + strangers[i].scheme + "://127.0.0.1:";
    const std::string direct =
        Shell(curl + std::to_string(strangers[i].fallback_port) + "/index.html | grep -v '^Date:'");
    ASSERT_NE(direct.find("an ordinary web site"), std::string::npos) << direct;
    EXPECT_EQ(Shell(curl + std::to_string(ports[i]) + "/index.html | grep -v '^Date:'"), direct);
  }
  EXPECT_EQ(server.Call("stopListener"), true);
}

}  // namespace tarsel::bridge::sudoku_tunnel_e2e

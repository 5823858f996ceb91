// The real NerovikCore with its REST controller: curl, a WebSocket client and openssl against
// the endpoints that the configuration opens.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/test_client.h"
#include "hub/route/e2e_client_for_test.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace tarsel::hub::route {
namespace {

using bridge::testing::CoreClient;
using bridge::testing::Json;
using bridge::testing::StartWithConfig;
using nerovik::testing::FreePort;
using nerovik::testing::Shell;
using nerovik::testing::TempDir;
using nerovik::testing::WaitTcpListening;
using testing::Answer;
using testing::Curl;
using testing::WsClient;

constexpr char kSecret[] = "s";

// Sends `request` on a fresh connection to 127.0.0.1:port; the status of the answer's first
// line as soon as it arrives, 0 when none does.
int StatusOfRequest(uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buf[256];
    pollfd p{fd, POLLIN, 0};
    while (answer.size() < 12 && poll(&p, 1, 5000) > 0) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      answer.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return answer.starts_with("HTTP/1.1 ") && answer.size() >= 12 ? std::atoi(answer.c_str() + 9) : 0;
}

Json ControllerConfig(uint16_t port, const std::string& secret) {
  return Json{{"mode", "rule"},
              {"log-level", "info"},
              {"external-controller", "127.0.0.1:" + std::to_string(port)},
              {"secret", secret},
              {"rule", Json::array({"MATCH,DIRECT"})}};
}

class RouteE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(core_.Connected());
    ASSERT_EQ(StartWithConfig(core_, home_.Path(), ControllerConfig(port_, kSecret)), "");
    ASSERT_TRUE(WaitTcpListening(port_));
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  TempDir home_{"route-e2e-home"};
  TempDir dir_{"route-e2e"};
  CoreClient core_{NEROVIK_CORE_PATH};
  uint16_t port_ = FreePort();
};

TEST_F(RouteE2E, SecretGuardsEveryRouteButThePreflight) {
  struct Case {
    std::string name, args;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"no header", "", 401, "{\"message\":\"Unauthorized\"}\n"},
      {"scheme in lower case", "-H 'Authorization: bearer s'", 401,
       "{\"message\":\"Unauthorized\"}\n"},
      {"wrong secret", "-H 'Authorization: Bearer t'", 401, "{\"message\":\"Unauthorized\"}\n"},
      {"right secret", "-H 'Authorization: Bearer s'", 200, "{\"hello\":\"tarsel\"}\n"},
      {"token without upgrade", "", 401, "{\"message\":\"Unauthorized\"}\n"},
  };
  for (const Case& c : cases) {
    const std::string path = c.name == "token without upgrade" ? "/?token=s" : "/";
    Answer a = Curl(dir_, c.args + " '" + Url(path) + "'");
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_EQ(a.body, c.body) << c.name;
  }
  Answer version = Curl(dir_, "-H 'Authorization: Bearer s' " + Url("/version"));
  EXPECT_EQ(version.body, "{\"oskel\":true,\"version\":\"1.10.0\"}\n");
  EXPECT_NE(version.headers.find("application/json"), std::string::npos);

  // With a secret set, "*" admits every origin; the preflight never asks for the secret.
  Answer preflight = Curl(dir_,
                          "-X OPTIONS -H 'Origin: http://example.com' "
                          "-H 'Access-Control-Request-Method: GET' "
                          "-H 'Access-Control-Request-Private-Network: true' " +
                              Url("/configs"));
  EXPECT_EQ(preflight.status, 204);
  EXPECT_NE(preflight.headers.find("Access-Control-Allow-Origin: *"), std::string::npos)
      << preflight.headers;
  EXPECT_NE(preflight.headers.find("Access-Control-Allow-Private-Network: true"),
            std::string::npos);
  EXPECT_NE(preflight.headers.find("Access-Control-Max-Age: 300"), std::string::npos);
}

TEST_F(RouteE2E, StreamsOverWebSocketAndPlainHttp) {
  // The first traffic frame comes a second after the handshake; the token stands for the header.
  const std::string traffic =
      WsClient("ws://127.0.0.1:" + std::to_string(port_) + "/traffic?token=s");
  const double waited = std::atof(traffic.c_str());
  EXPECT_GT(waited, 0.7) << traffic;
  EXPECT_LT(waited, 2.0) << traffic;
  EXPECT_NE(traffic.find("{\"up\":0,\"down\":0,\"upTotal\":"), std::string::npos) << traffic;

  EXPECT_EQ(WsClient("ws://127.0.0.1:" + std::to_string(port_) + "/traffic?token=t"),
            "status 401\n");

  // A level name is taken as written.
  Answer info = Curl(dir_, "-H 'Authorization: Bearer s' '" + Url("/logs?level=Info") + "'");
  EXPECT_EQ(info.status, 400);
  EXPECT_EQ(info.body, "{\"message\":\"Body invalid\"}\n");

  // Plain HTTP: one item per line; the first memory item reports 0.
  Answer memory = Curl(dir_, "-m 2 -H 'Authorization: Bearer s' " + Url("/memory"));
  EXPECT_EQ(memory.body.substr(0, memory.body.find('\n') + 1), "{\"inuse\":0,\"oslimit\":0}\n")
      << memory.body;
}

TEST_F(RouteE2E, ConnectionsStreamAtOnceThenEachIntervalAndLogsAsTheyHappen) {
  // Snapshots at once, then every 500 ms.
  const std::string times = WsClient("--frames=3", "'ws://127.0.0.1:" + std::to_string(port_) +
                                                       "/connections?interval=500&token=s'");
  double t[3] = {};
  ASSERT_EQ(std::sscanf(times.c_str(), "%lf %lf %lf", &t[0], &t[1], &t[2]), 3) << times;
  EXPECT_LT(t[0], 0.3);
  EXPECT_NEAR(t[1], 0.5, 0.2);
  EXPECT_NEAR(t[2], 1.0, 0.2);
  Json snapshot =
      Json::parse(Curl(dir_, "-H 'Authorization: Bearer s' " + Url("/connections")).body);
  EXPECT_TRUE(snapshot.contains("downloadTotal") && snapshot.contains("memory")) << snapshot;

  // An error logged while a structured plain-HTTP log stream is open reaches it: a reload whose
  // mixed port is the controller's own.
  std::string logs;
  std::thread reader([&] {
    logs = Shell("curl -s -m 3 -H 'Authorization: Bearer s' '" +
                 Url("/logs?level=error&format=structured") + "'");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const std::string reload = dir_.Write(
      "reload.json",
      Json{{"payload", "mixed-port: " + std::to_string(port_) + "\nrules:\n  - MATCH,DIRECT\n"}}
          .dump());
  EXPECT_EQ(Curl(dir_, "-X PUT -H 'Authorization: Bearer s' --data-binary @" + reload + " " +
                           Url("/configs?force=true"))
                .status,
            204);
  reader.join();
  const size_t line = logs.find("Start Mixed(http+socks) server error");
  ASSERT_NE(line, std::string::npos) << logs;
  Json item = Json::parse(logs.substr(0, logs.find('\n', line)).substr(logs.rfind('{', line)));
  EXPECT_EQ(item["level"], "error");
  EXPECT_EQ(item["fields"], Json::array());
  EXPECT_EQ(item["time"].get<std::string>().size(), 8u);
}

TEST_F(RouteE2E, WebSocketHandshakeRefusalsAnswerWithTheirTexts) {
  struct Case {
    std::string name, headers;
    int status;
    std::string body, header;
  };
  const std::string ws = "-H 'Upgrade: websocket' -H 'Connection: Upgrade' ";
  const std::string key = "-H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==' ";
  const std::vector<Case> cases = {
      {"version 8", ws + key + "-H 'Sec-WebSocket-Version: 8'", 426,
       "handshake error: bad Sec-WebSocket-Version header", "Sec-WebSocket-Version: 13"},
      {"no version", ws + key, 400, "handshake error: bad Sec-WebSocket-Version header", ""},
      {"short key", ws + "-H 'Sec-WebSocket-Key: abc' -H 'Sec-WebSocket-Version: 13'", 400,
       "handshake error: bad Sec-WebSocket-Key header", ""},
      {"no connection", "-H 'Upgrade: websocket' -H 'Connection: keep-alive' " + key, 400,
       "handshake error: bad Connection header", ""},
  };
  for (const Case& c : cases) {
    Answer a = Curl(dir_, c.headers + " '" + Url("/traffic?token=s") + "'");
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_EQ(a.body, c.body) << c.name;
    if (!c.header.empty()) {
      EXPECT_NE(a.headers.find(c.header), std::string::npos) << c.name;
    }
  }
}

TEST(RouteEndpointsE2E, EndpointsBeyondTheLoopbackNeedASecret) {
  TempDir home("route-e2e-home");
  CoreClient core(NEROVIK_CORE_PATH);
  ASSERT_TRUE(core.Connected());
  const uint16_t open_port = FreePort(), empty_host = FreePort();
  const std::string sock = home.File("run/ctl.sock");
  Json config = ControllerConfig(open_port, "");
  config["external-controller"] = "0.0.0.0:" + std::to_string(open_port);
  config["external-controller-unix"] = sock;
  // On Linux the pipe is a local socket of that name in the working directory.
  const std::string pipe = "\\\\.\\pipe\\nv-route-" + std::to_string(getpid());
  config["external-controller-pipe"] = pipe;
  struct RemovePipe {
    std::string path;
    ~RemovePipe() { std::remove(path.c_str()); }
  } remove_pipe{pipe};
  ASSERT_EQ(StartWithConfig(core, home.Path(), config), "");
  // The local socket opens (owner only) and never asks for a secret.
  for (int i = 0; i < 200 && access(sock.c_str(), F_OK) != 0; ++i)
    usleep(10000);
  struct stat st {};
  ASSERT_EQ(stat(sock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Shell("curl -s -m 5 --unix-socket '" + sock + "' http://x/"),
            "{\"hello\":\"tarsel\"}\n");
  for (int i = 0; i < 200 && access(pipe.c_str(), F_OK) != 0; ++i)
    usleep(10000);
  ASSERT_EQ(stat(pipe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Shell("curl -s -m 5 --unix-socket '" + pipe + "' http://x/version"),
            "{\"oskel\":true,\"version\":\"1.10.0\"}\n");
  EXPECT_FALSE(WaitTcpListening(open_port, std::chrono::milliseconds(300)));

  // "updateConfig" moves the TCP endpoint; an empty host is the loopback.
  ASSERT_EQ(core.Call("updateConfig",
                      Json{{"external-controller", ":" + std::to_string(empty_host)}}.dump()),
            "");
  ASSERT_TRUE(WaitTcpListening(empty_host));
  EXPECT_EQ(Shell("curl -s -m 5 http://127.0.0.1:" + std::to_string(empty_host) + "/"),
            "{\"hello\":\"tarsel\"}\n");

  // Two re-creations in a row leave one server, on the later address.
  const uint16_t first = FreePort(), second = FreePort();
  for (uint16_t port : {first, second}) {
    core.Send("updateConfig",
              Json{{"external-controller", "127.0.0.1:" + std::to_string(port)}}.dump());
  }
  ASSERT_TRUE(WaitTcpListening(second));
  EXPECT_FALSE(WaitTcpListening(first, std::chrono::milliseconds(500)));
  EXPECT_FALSE(WaitTcpListening(empty_host, std::chrono::milliseconds(100)));
}

// The TLS endpoint with a client certificate required: openssl s_client without one is
// refused, with one it gets the answer; curl agrees on HTTP/2 through ALPN.
TEST(RouteTlsE2E, ClientCertificatesAndAlpn) {
  TempDir home("route-tls-home"), dir("route-tls");
  const std::string h = home.Path() + "/";
  Shell("cd '" + h +
        "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
        "-subj /CN=ca -keyout ca.key -out ca.crt 2>/dev/null && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
        "-subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout srv.key -out srv.crt "
        "2>/dev/null && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=client "
        "-keyout cli.key -out cli.csr 2>/dev/null && "
        "openssl x509 -req -in cli.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 1 "
        "-out cli.crt 2>/dev/null");
  CoreClient core(NEROVIK_CORE_PATH);
  ASSERT_TRUE(core.Connected());
  const uint16_t port = FreePort();
  Json config = ControllerConfig(FreePort(), kSecret);
  config["external-controller-tls"] = "127.0.0.1:" + std::to_string(port);
  config["tls"] = Json{{"certificate", h + "srv.crt"},
                       {"private-key", h + "srv.key"},
                       {"client-auth-type", "require-and-verify"},
                       {"client-auth-cert", h + "ca.crt"}};
  ASSERT_EQ(StartWithConfig(core, home.Path(), config), "");
  ASSERT_TRUE(WaitTcpListening(port));
  const std::string request = dir.Write("req.txt",
                                        "GET / HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer s\r\n"
                                        "Connection: close\r\n\r\n");
  const std::string s_client =
      "timeout 10 openssl s_client -quiet -alpn http/1.1 -connect 127.0.0.1:" +
      std::to_string(port) + " -CAfile '" + h + "srv.crt' ";
  EXPECT_EQ(Shell(s_client + "< '" + request + "' 2>/dev/null | grep -c hello"), "0\n");
  EXPECT_NE(Shell(s_client + "-cert '" + h + "cli.crt' -key '" + h + "cli.key' < '" + request +
                  "' 2>/dev/null")
                .find("{\"hello\":\"tarsel\"}"),
            std::string::npos);
  const std::string h2 =
      Shell("curl -s -m 10 -w ' %{http_version}' --http2 -k --cert '" + h + "cli.crt' --key '" + h +
            "cli.key' -H 'Authorization: Bearer s' https://127.0.0.1:" + std::to_string(port) +
            "/version");
  EXPECT_EQ(h2, "{\"oskel\":true,\"version\":\"1.10.0\"}\n 2");
}

// An ECH key keeps the TLS endpoint closed with its error (the TLS server has no Encrypted
// Client Hello); the plain endpoint still serves.
TEST(RouteTlsE2E, AnEchKeyKeepsTheTlsEndpointClosed) {
  TempDir home("route-ech-home");
  const std::string h = home.Path() + "/";
  Shell("cd '" + h +
        "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
        "-subj /CN=localhost -keyout srv.key -out srv.crt 2>/dev/null");
  CoreClient core(NEROVIK_CORE_PATH);
  ASSERT_TRUE(core.Connected());
  ASSERT_EQ(core.Call("startLog"), true);
  const uint16_t plain = FreePort(), tls = FreePort();
  Json config = ControllerConfig(plain, kSecret);
  config["external-controller-tls"] = "127.0.0.1:" + std::to_string(tls);
  config["tls"] = Json{{"certificate", h + "srv.crt"},
                       {"private-key", h + "srv.key"},
                       {"ech-key", "-----BEGIN ECH KEYS-----\nAA==\n-----END ECH KEYS-----\n"}};
  ASSERT_EQ(StartWithConfig(core, home.Path(), config), "");
  const std::string prefix = "External controller tls serve error: ";
  const Json line = core.WaitFor(
      [&](const Json& l) {
        const Json data = l.value("data", Json::object());
        return l.value("method", "") == "message" && data.is_object() &&
               data.value("type", "") == "log" &&
               data.value("data", Json::object()).value("Payload", "").rfind(prefix, 0) == 0;
      },
      std::chrono::seconds(10));
  ASSERT_FALSE(line.is_null());
  EXPECT_EQ(line["data"]["data"]["Payload"],
            prefix + "encrypted client hello keys are not supported");
  EXPECT_TRUE(WaitTcpListening(plain));
  EXPECT_FALSE(WaitTcpListening(tls, std::chrono::milliseconds(300)));
}

// The external UI: "/ui" redirects, files come from the UI directory and nowhere else; the
// redirect and the files need no secret.
TEST(RouteUiE2E, ServesTheUiDirectoryOnly) {
  TempDir home("route-ui-home"), dir("route-ui");
  home.Write("secret.txt", "not for the web");
  std::filesystem::create_directories(home.File("ui/js"));
  home.Write("ui/index.html", "<html>ui</html>");
  home.Write("ui/js/app.js", "app();");
  CoreClient core(NEROVIK_CORE_PATH);
  ASSERT_TRUE(core.Connected());
  const uint16_t port = FreePort();
  Json config = ControllerConfig(port, kSecret);
  config["external-ui"] = "ui";
  ASSERT_EQ(StartWithConfig(core, home.Path(), config), "");
  ASSERT_TRUE(WaitTcpListening(port));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/ui", 307, ""},
      {"/ui/", 200, "<html>ui</html>"},
      {"/ui/js/app.js", 200, "app();"},
      {"/ui/missing.js", 404, "404 page not found\n"},
      {"/ui/../secret.txt", 404, "404 page not found\n"},
      {"/ui/%2e%2e/secret.txt", 404, "404 page not found\n"},
  };
  for (const Case& c : cases) {
    Answer a = Curl(dir, "--path-as-is '" + base + c.path + "'");
    EXPECT_EQ(a.status, c.status) << c.path;
    EXPECT_EQ(a.body, c.body) << c.path;
  }
  EXPECT_NE(Curl(dir, base + "/ui").headers.find("Location: /ui/"), std::string::npos);
}

// The controller the app configures without a secret cannot be driven by a web page: a foreign
// Host (a page that rebound its name to 127.0.0.1) or a foreign Origin gets 403, for plain
// requests, for the POSTs a page sends without a preflight, and for WebSocket upgrades. With a
// secret, Host and Origin do not count.
TEST(RouteWebPageE2E, WithoutASecretOnlyRequestsFromThisMachineAreServed) {
  TempDir home("route-web-home"), dir("route-web");
  CoreClient core(NEROVIK_CORE_PATH);
  ASSERT_TRUE(core.Connected());
  const uint16_t open = FreePort(), guarded = FreePort();
  ASSERT_EQ(StartWithConfig(core, home.Path(), ControllerConfig(open, "")), "");
  ASSERT_TRUE(WaitTcpListening(open));
  const std::string port = std::to_string(open);
  struct Case {
    std::string host, origin;
    bool served;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:" + port, "", true},
      {"localhost:" + port, "", true},
      {"[::1]:" + port, "", true},
      {"127.0.0.1", "", true},
      {"127.0.0.1:" + port, "http://127.0.0.1:" + port, true},
      {"127.0.0.1:" + port, "http://localhost:8080", true},
      {"rebound.example:" + port, "", false},
      {"rebound.example:" + port, "http://rebound.example:" + port, false},
      {"127.0.0.1:" + port, "http://evil.example", false},
      {"127.0.0.1:" + port, "null", false},
  };
  auto ask = [&](uint16_t at, const Case& c, const std::string& request, const std::string& path) {
    std::string headers = "-H 'Host: " + c.host + "' ";
    if (!c.origin.empty()) headers += "-H 'Origin: " + c.origin + "' ";
    return Curl(dir, headers + request + "'http://127.0.0.1:" + std::to_string(at) + path + "'");
  };
  // The status of a WebSocket handshake, read as soon as it arrives (an accepted stream stays
  // open).
  auto upgrade = [&](uint16_t at, const Case& c, const std::string& path) {
    std::string head =
        "GET " + path + " HTTP/1.1\r\nHost: " + c.host +
        "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    if (!c.origin.empty()) head += "Origin: " + c.origin + "\r\n";
    return StatusOfRequest(at, head + "\r\n");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("host " + c.host + " origin " + c.origin);
    Answer hello = ask(open, c, "", "/");
    EXPECT_EQ(hello.status, c.served ? 200 : 403);
    EXPECT_EQ(hello.body, c.served ? "{\"hello\":\"tarsel\"}\n" : "{\"message\":\"Forbidden\"}\n");
    // What a page's form or fetch sends cross-origin without a preflight.
    EXPECT_EQ(
        ask(open, c, "-X POST -H 'Content-Type: text/plain' -d x ", "/cache/dns/flush").status,
        c.served ? 204 : 403);
    EXPECT_EQ(upgrade(open, c, "/traffic"), c.served ? 101 : 403);
  }

  // With a secret the same foreign requests pass once they carry it.
  ASSERT_EQ(core.Call("setupConfig", Json{{"config", ControllerConfig(guarded, kSecret)}}.dump()),
            "");
  ASSERT_TRUE(WaitTcpListening(guarded));
  for (const Case& c : cases) {
    SCOPED_TRACE("with a secret: host " + c.host + " origin " + c.origin);
    EXPECT_EQ(ask(guarded, c, "-H 'Authorization: Bearer s' ", "/").status, 200);
    EXPECT_EQ(ask(guarded, c, "", "/").status, 401);
    EXPECT_EQ(upgrade(guarded, c, "/traffic?token=s"), 101);
  }
}

}  // namespace
}  // namespace tarsel::hub::route

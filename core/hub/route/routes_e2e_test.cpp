// The real NerovikCore's state routes against real peers: configuration, proxies and groups
// (delay tests through nginx), storage, DNS (unbound upstream, dig over DNS-over-HTTPS), TUN and
// a restart that dials the bridge back.
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

#include "bridge/test_client.h"
#include "hub/route/e2e_client_for_test.h"
#include "support/netns.h"
#include "support/nginx_server.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "support/unbound_server.h"

extern char** environ;

namespace tarsel::hub::route {
namespace {

using bridge::testing::CoreClient;
using bridge::testing::Json;
using bridge::testing::RequestLine;
using bridge::testing::StartWithConfig;
using nerovik::testing::FreePort;
using nerovik::testing::NetNamespace;
using nerovik::testing::NginxServer;
using nerovik::testing::Shell;
using nerovik::testing::TempDir;
using nerovik::testing::UnboundServer;
using nerovik::testing::WaitTcpListening;
using testing::Answer;
using testing::Curl;

constexpr char kAuth[] = "-H 'Authorization: Bearer s' ";

class RoutesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(unbound_.Ready());
    ASSERT_TRUE(nginx_.Ready()) << nginx_.ErrorLog();
    ASSERT_TRUE(core_.Connected());
    const std::string dns = "127.0.0.1:" + std::to_string(unbound_.Port());
    const Json config = {
        {"mode", "rule"},
        {"log-level", "info"},
        {"external-controller", "127.0.0.1:" + std::to_string(port_)},
        {"external-doh-server", "/dns-query"},
        {"secret", "s"},
        {"dns", Json{{"enable", true},
                     {"nameserver", Json::array({dns})},
                     {"default-nameserver", Json::array({dns})}}},
        {"proxy-groups",
         Json::array({Json{
             {"name", "G"}, {"type", "select"}, {"proxies", Json::array({"DIRECT", "REJECT"})}}})},
        {"rule", Json::array({"MATCH,G"})},
    };
    ASSERT_EQ(StartWithConfig(core_, home_.Path(), config), "");
    ASSERT_TRUE(WaitTcpListening(port_));
  }
  std::string Url(const std::string& path) const {
    return "'http://127.0.0.1:" + std::to_string(port_) + path + "'";
  }
  Answer Get(const std::string& path) { return Curl(dir_, kAuth + Url(path)); }
  Answer Send(const std::string& method, const std::string& path, const std::string& body) {
    const std::string file = dir_.Write("body.json", body);
    return Curl(
        dir_, std::string(kAuth) + "-X " + method + " --data-binary '@" + file + "' " + Url(path));
  }
  Json GetJSON(const std::string& path) { return Json::parse(Get(path).body, nullptr, false); }

  UnboundServer unbound_{
      "  local-zone: \"x.test.\" static\n"
      "  local-data: \"www.x.test. 300 IN A 192.0.2.7\"\n"};
  TempDir web_{"routes-e2e-web"};
  NginxServer nginx_{{.root = web_.Path()}};
  TempDir home_{"routes-e2e-home"};
  TempDir dir_{"routes-e2e"};
  CoreClient core_{NEROVIK_CORE_PATH};
  uint16_t port_ = FreePort();
};

TEST_F(RoutesE2E, RequestsRefusedWithTheirTexts) {
  struct Case {
    std::string name, method, path, body;
    int status;
    std::string message;
  };
  const std::string big = "\"" + std::string(1048575, 'a') + "\"";
  const std::vector<Case> cases = {
      {"relative path", "PUT", "/configs", R"({"path":"config.yaml"})", 400,
       "path is not a absolute path"},
      {"body not JSON", "PUT", "/configs", "{", 400, "Body invalid"},
      {"unknown mode", "PATCH", "/configs", R"({"mode":"nope","allow-lan":true})", 400,
       "Body invalid"},
      {"storage over 1MB", "PUT", "/storage/k", big, 413, "payload exceeds 1MB limit"},
      {"storage not JSON", "PUT", "/storage/k", "{x", 400, "Body invalid"},
      {"type in lower case", "GET", "/dns/query?name=www.x.test&type=aaaa", "", 400,
       "invalid query type"},
      {"proxy delay beyond 16 bits", "GET", "/proxies/DIRECT/delay?timeout=40000", "", 400,
       "Body invalid"},
      {"proxy delay without timeout", "GET", "/proxies/DIRECT/delay", "", 400, "Body invalid"},
      {"no member", "PUT", "/proxies/G", R"({"name":"nope"})", 400,
       "Selector update error: proxy not exist"},
      {"not a selector", "PUT", "/proxies/DIRECT", R"({"name":"x"})", 400, "Must be a Selector"},
      {"clear a select group", "DELETE", "/proxies/G", "", 400, "Body invalid"},
      {"unknown proxy", "GET", "/proxies/none", "", 404, "Resource not found"},
      {"plain proxy as group", "GET", "/group/DIRECT", "", 404, "Resource not found"},
      {"unknown provider", "GET", "/providers/proxies/none", "", 404, "Resource not found"},
  };
  for (const Case& c : cases) {
    Answer a = c.method == "GET" ? Get(c.path) : Send(c.method, c.path, c.body);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    const std::string want = Json{{"message", c.message}}.dump() + "\n";
    EXPECT_EQ(a.body, want) << c.name;
  }
  // Nothing of a refused patch was applied.
  EXPECT_EQ(GetJSON("/configs")["allow-lan"], false);
  // A stream needs a positive interval.
  Answer zero = Curl(dir_, std::string(kAuth) +
                               "-H 'Upgrade: websocket' -H 'Connection: Upgrade' "
                               "-H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==' "
                               "-H 'Sec-WebSocket-Version: 13' " +
                               Url("/connections?interval=0"));
  EXPECT_EQ(zero.status, 400);
  EXPECT_EQ(zero.body, "{\"message\":\"Body invalid\"}\n");
}

TEST_F(RoutesE2E, ConfigurationPatchAndReload) {
  EXPECT_EQ(GetJSON("/configs")["mode"], "rule");
  EXPECT_EQ(Send("PATCH", "/configs", R"({"mode":"Direct","ipv6":false})").status, 204);
  Json general = GetJSON("/configs");
  EXPECT_EQ(general["mode"], "direct");
  EXPECT_EQ(general["ipv6"], false);

  const std::string payload = "mode: global\nlog-level: info\nrules:\n  - MATCH,DIRECT\n";
  EXPECT_EQ(Send("PUT", "/configs", Json{{"payload", payload}, {"path", "relative"}}.dump()).status,
            204);
  EXPECT_EQ(GetJSON("/configs")["mode"], "global");

  // A file in the home directory; one outside it is refused.
  const std::string file = home_.Write("other.yaml", "mode: rule\nrules:\n  - MATCH,DIRECT\n");
  EXPECT_EQ(Send("PUT", "/configs", Json{{"path", file}}.dump()).status, 204);
  EXPECT_EQ(GetJSON("/configs")["mode"], "rule");
  Answer outside = Send("PUT", "/configs", R"({"path":"/etc/hostname"})");
  EXPECT_EQ(outside.status, 400);
  EXPECT_NE(outside.body.find("path is not subpath of home directory"), std::string::npos);
}

TEST_F(RoutesE2E, ProxiesGroupsAndDelayTestsThroughNginx) {
  Json proxies = GetJSON("/proxies")["proxies"];
  ASSERT_TRUE(proxies.contains("G")) << proxies.dump();
  EXPECT_EQ(proxies["G"]["now"], "DIRECT");

  EXPECT_EQ(Send("PUT", "/proxies/G", R"({"NAME":"REJECT"})").status, 204);
  EXPECT_EQ(GetJSON("/proxies/G")["now"], "REJECT");
  EXPECT_EQ(Send("PUT", "/proxies/G", R"({"name":"DIRECT"})").status, 204);

  const std::string url = "http://127.0.0.1:" + std::to_string(nginx_.Port()) + "/";
  Answer delay = Get("/proxies/DIRECT/delay?timeout=5000&url=" + url);
  EXPECT_TRUE(delay.status == 200 || delay.status == 503) << delay.body;
  if (delay.status == 200) {
    EXPECT_GT(Json::parse(delay.body)["delay"].get<int>(), 0);
  }

  // A group accepts a timeout beyond 16 bits; only the members that answered are listed.
  Answer group = Get("/group/G/delay?timeout=40000&url=" + url);
  ASSERT_EQ(group.status, 200) << group.body;
  Json result = Json::parse(group.body);
  EXPECT_TRUE(result.contains("DIRECT") || result.empty()) << group.body;
  EXPECT_FALSE(result.contains("REJECT"));

  Json groups = GetJSON("/group")["proxies"];
  ASSERT_EQ(groups.size(), 2u) << groups.dump();  // G and GLOBAL
}

TEST_F(RoutesE2E, StorageKeepsJsonUnderDecodedKeys) {
  EXPECT_EQ(Get("/storage/a%2Fb").body, "null");
  EXPECT_EQ(Send("PUT", "/storage/a%2Fb", R"({"x":[1,2]})").status, 204);
  EXPECT_EQ(Get("/storage/a%2Fb").body, R"({"x":[1,2]})");
  EXPECT_EQ(Curl(dir_, std::string(kAuth) + "-X DELETE " + Url("/storage/a%2Fb")).status, 204);
  EXPECT_EQ(Get("/storage/a%2Fb").body, "null");
}

TEST_F(RoutesE2E, DnsQueryAndDnsOverHttpsReachTheUpstream) {
  Json answer = GetJSON("/dns/query?name=www.x.test");
  ASSERT_TRUE(answer.contains("Answer")) << answer.dump();
  EXPECT_EQ(answer["Question"][0]["Name"], "www.x.test.");
  EXPECT_EQ(answer["Question"][0]["Qtype"], 1);
  EXPECT_EQ(answer["Answer"][0]["data"], "192.0.2.7");
  EXPECT_EQ(answer["Status"], 0);

  // DNS over HTTPS on the loopback asks for no secret.
  const std::string dig = Shell("dig @127.0.0.1 -p " + std::to_string(port_) +
                                " +http-plain=/dns-query +short +tries=1 +time=5 www.x.test A");
  EXPECT_EQ(dig, "192.0.2.7\n");
  EXPECT_EQ(Curl(dir_, "-X POST -H 'Content-Type: application/dns-message; charset=x' " +
                           Url("/dns-query"))
                .body,
            "invalid content-type");
}

// The bridge's application side, kept open across a restart: the new core dials it again.
TEST(RestartE2E, RestartAnswersAndTheNewCoreDialsTheBridgeBack) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(listener, 4);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string port = std::to_string(ntohs(addr.sin_port));
  std::string path = NEROVIK_CORE_PATH;
  char* argv[] = {path.data(), port.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
  auto accept_one = [&] {
    pollfd p{listener, POLLIN, 0};
    return poll(&p, 1, 10000) > 0 ? accept(listener, nullptr, nullptr) : -1;
  };
  const int first = accept_one();
  ASSERT_GE(first, 0);
  TempDir home("restart-e2e-home"), dir("restart-e2e");
  const uint16_t ctl = FreePort();
  const Json config = {{"external-controller", "127.0.0.1:" + std::to_string(ctl)},
                       {"rule", Json::array({"MATCH,DIRECT"})}};
  const std::string lines = RequestLine("1", "initDrayl", Json{{"home-dir", home.Path()}}.dump()) +
                            RequestLine("2", "setupConfig", Json{{"config", config}}.dump());
  ASSERT_EQ(send(first, lines.data(), lines.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(lines.size()));
  ASSERT_TRUE(WaitTcpListening(ctl));
  Answer a = Curl(dir, "-X POST http://127.0.0.1:" + std::to_string(ctl) + "/restart");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "{\"status\":\"ok\"}\n");
  // The old process ends with status 0 and the new one connects.
  int status = -1;
  for (int i = 0; i < 1000 && waitpid(pid, &status, WNOHANG) == 0; ++i)
    usleep(10000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const int second = accept_one();
  EXPECT_GE(second, 0);
  // The new core ends when its bridge connection ends.
  if (second >= 0) close(second);
  close(first);
  close(listener);
}

// TUN settings changed with PATCH: "enable" absent counts as false.
TEST(TunPatchE2E, PatchWithoutEnableTurnsTunOff) {
  if (std::string why = NetNamespace::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  NetNamespace ns("rtun");
  NetNamespace::Entered entered(ns);
  TempDir home("tun-patch-home"), dir("tun-patch");
  CoreClient core(NEROVIK_CORE_PATH);
  ASSERT_TRUE(core.Connected());
  const uint16_t ctl = FreePort();
  const Json config = {{"external-controller", "127.0.0.1:" + std::to_string(ctl)},
                       {"tun", Json{{"enable", true},
                                    {"device", "nvrt0"},
                                    {"stack", "system"},
                                    {"auto-route", false},
                                    {"auto-detect-interface", false}}},
                       {"rule", Json::array({"MATCH,DIRECT"})}};
  ASSERT_EQ(StartWithConfig(core, home.Path(), config), "");
  ASSERT_TRUE(WaitTcpListening(ctl));
  const std::string base = "http://127.0.0.1:" + std::to_string(ctl);
  ASSERT_NE(Shell("ip link show nvrt0 2>/dev/null"), "");
  EXPECT_EQ(Shell("curl -s " + base +
                  "/configs | python3 -c 'import json,sys; "
                  "print(json.load(sys.stdin)[\"tun\"][\"enable\"])'"),
            "True\n");
  const std::string body = dir.Write("patch.json", R"({"tun":{"stack":"gvisor"}})");
  EXPECT_EQ(Curl(dir, "-X PATCH --data-binary @" + body + " " + base + "/configs").status, 204);
  EXPECT_EQ(Shell("ip link show nvrt0 2>/dev/null"), "");
  EXPECT_EQ(Shell("curl -s " + base +
                  "/configs | python3 -c 'import json,sys; "
                  "print(json.load(sys.stdin)[\"tun\"][\"enable\"])'"),
            "False\n");
}

}  // namespace
}  // namespace tarsel::hub::route

// The real NerovikCore with a configuration full of passwords, UUIDs and keys (its own
// servers, typed listeners, proxies, a provider): no answer of the controller carries one, and
// settings written back as the controller showed them keep the real secrets.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/test_client.h"
#include "hub/route/e2e_client_for_test.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/self_signed_certificate.h"
#include "support/temp_dir.h"

namespace tarsel::hub::route {
namespace {

using bridge::testing::CoreClient;
using bridge::testing::Json;
using bridge::testing::LinesClientConfig;
using bridge::testing::StartWithConfig;
using nerovik::testing::FreePort;
using nerovik::testing::NginxServer;
using nerovik::testing::Shell;
using nerovik::testing::TempDir;
using nerovik::testing::WaitTcpListening;
using nerovik::testing::WriteSelfSignedCertificate;
using testing::Answer;
using testing::Curl;

// The token equals kSecrets[0], which Config sets as the controller's secret. The trailing space
// lets further curl arguments be appended directly.
constexpr char kBearer[] = "-H 'Authorization: Bearer ctl-secret-7c1d' ";

// Each secret is a text that occurs nowhere else in the configuration.
const std::vector<std::string> kSecrets = {
    "ctl-secret-7c1d",
    "pw-auth-2b9e",
    "pw-ss-config-9a4c",
    "0e7d5c1e-9b7a-4d3f-8a51-6d3c2b1a0f91",  // vmess-config
    "tok-tuic-server-3b8e",
    "pw-tuic-server-5f21",
    "pw-ss-listener-61aa",
    "8f14e45f-ceea-467a-9575-0b9f1a2c3d4e",  // vmess listener
    "c9f0f895-fb98-4ab2-b2c3-1d2e3f4a5b6c",  // vless listener
    "pw-trojan-listener-4e07",
    "pw-socks-listener-1d3f",
    "pw-http-listener-a872",
    "pw-mixed-listener-0c55",
    "pw-anytls-listener-77b2",
    "pw-hy2-listener-e9d4",
    "pw-tuic-listener-2aa8",
    "psk-snell-listener-5b3c",
    "pw-ss-proxy-3f6b",
    "6fa459ea-ee8a-4ca4-894e-db77e160355e",  // vmess proxy
    "1b4e28ba-2fa1-4d2e-883f-0016d3cca427",  // vless proxy
    "pw-trojan-proxy-98c1",
    "pw-socks-proxy-d402",
    "pw-http-proxy-6e7a",
    "pw-hy2-proxy-0f3d",
    "pw-anytls-proxy-b5e8",
    "psk-snell-proxy-4c19",
    "pw-tuic-proxy-82d7",
    "pw-provider-proxy-a0b1",
};

// Runs one core with the secret-filled configuration. gtest builds a new fixture for each test, so
// what one test patches does not reach the other.
class NoSecretE2E : public ::testing::Test {
 protected:
  // The certificate files must be written before Config reads them, and the core must have started
  // before the ports are awaited. A failed ASSERT here also keeps the test body from running.
  void SetUp() override {
    WriteSelfSignedCertificate(home_);
    key_ = home_.Read("tls.key");
    ASSERT_NE(key_.find("PRIVATE KEY"), std::string::npos);
    // The key's own lines are secrets too.
    for (size_t at = key_.find('\n'); at != std::string::npos && at + 1 < key_.size();) {
      // "at" is the position of a line break, so the search for the next one starts behind it. The
      // first round begins at the end of the BEGIN line, which is thereby skipped. Without a final
      // line break, end is npos: substr then takes the rest of the text, and the loop stops.
      const size_t end = key_.find('\n', at + 1);
      const std::string line = key_.substr(at + 1, end - at - 1);
      // The END line is dropped for its dashes. Lines of 16 characters or fewer are dropped too,
      // since so short a text could turn up in an answer by chance.
      if (line.size() > 16 && line.find("-----") == std::string::npos) key_lines_.push_back(line);
      at = end;
    }
    // With no lines collected, the search for the private key would pass without looking for
    // anything.
    ASSERT_FALSE(key_lines_.empty());
    ASSERT_TRUE(core_.Connected());
    // An empty string means the start succeeded; other text is shown by the failed assertion.
    ASSERT_EQ(StartWithConfig(core_, home_.Path(), Config()), "");
    // The start call's return is not taken as proof that the ports are open. The tests talk to
    // these three, so each is awaited before a request is sent.
    ASSERT_TRUE(WaitTcpListening(controller_));
    ASSERT_TRUE(WaitTcpListening(ss_port_));
    ASSERT_TRUE(WaitTcpListening(vmess_port_));
  }

  // Completes the type's own fields with the common ones, overwriting any of the same name. Each
  // call takes another free port, so the listeners can run side by side.
  Json Listener(const std::string& type, const std::string& name, Json fields) {
    fields["name"] = name;
    fields["type"] = type;
    fields["listen"] = "127.0.0.1";
    fields["port"] = FreePort();
    return fields;
  }

  // The address only has to be well formed: the proxies are listed and one is delay-tested, but no
  // test expects traffic to get through them.
  Json Proxy(const std::string& type, const std::string& name, Json fields) {
    fields["name"] = name;
    fields["type"] = type;
    fields["server"] = "127.0.0.1";
    fields["port"] = 9;
    return fields;
  }

  // Places each entry of kSecrets in one field by its index: 0 to 5 in the core's own settings, 6
  // to 16 in listeners, 17 to 26 in proxies, 27 in the provider. The order of kSecrets therefore
  // matters: an entry inserted in the middle would shift the later ones, and a password could land
  // where a UUID is needed.
  Json Config() {
    const std::string crt = home_.Read("tls.crt");
    // The list form of users, one object with username and password. The anytls, hysteria2 and
    // tuic listeners take a map from user to password instead, so they do not use it.
    auto users = [](const std::string& password) {
      return Json::array({{{"username", "u"}, {"password", password}}});
    };
    // The listeners with a certificate all get the same key, so its lines have several places from
    // which they could leak.
    Json listeners = Json::array({
        Listener("shadowsocks", "ss-in", {{"cipher", "aes-256-gcm"}, {"password", kSecrets[6]}}),
        Listener("vmess", "vmess-in", {{"users", {{{"username", "u"}, {"uuid", kSecrets[7]}}}}}),
        Listener("vless", "vless-in",
                 {{"users", {{{"username", "u"}, {"uuid", kSecrets[8]}}}},
                  {"certificate", crt},
                  {"private-key", key_}}),
        Listener("trojan", "trojan-in",
                 {{"users", users(kSecrets[9])}, {"certificate", crt}, {"private-key", key_}}),
        Listener("socks", "socks-in", {{"users", users(kSecrets[10])}}),
        Listener("http", "http-in", {{"users", users(kSecrets[11])}}),
        Listener("mixed", "mixed-in", {{"users", users(kSecrets[12])}}),
        Listener("anytls", "anytls-in",
                 {{"users", {{"u", kSecrets[13]}}}, {"certificate", crt}, {"private-key", key_}}),
        Listener("hysteria2", "hy2-in",
                 {{"users", {{"u", kSecrets[14]}}}, {"certificate", crt}, {"private-key", key_}}),
        Listener("tuic", "tuic-in",
                 {{"users", {{"00000000-0000-4000-8000-000000000001", kSecrets[15]}}},
                  {"certificate", crt},
                  {"private-key", key_}}),
        Listener("snell", "snell-in", {{"psk", kSecrets[16]}}),
    });
    // The zero-filled id of the tuic proxy, like those of the tuic servers, is not in kSecrets, so
    // an answer may show it.
    Json proxies = Json::array({
        Proxy("ss", "ss-out", {{"cipher", "aes-256-gcm"}, {"password", kSecrets[17]}}),
        Proxy("vmess", "vmess-out", {{"uuid", kSecrets[18]}, {"alterId", 0}, {"cipher", "auto"}}),
        Proxy("vless", "vless-out", {{"uuid", kSecrets[19]}}),
        Proxy("trojan", "trojan-out", {{"password", kSecrets[20]}, {"skip-cert-verify", true}}),
        Proxy("socks5", "socks-out", {{"username", "u"}, {"password", kSecrets[21]}}),
        Proxy("http", "http-out", {{"username", "u"}, {"password", kSecrets[22]}}),
        Proxy("hysteria2", "hy2-out", {{"password", kSecrets[23]}}),
        Proxy("anytls", "anytls-out", {{"password", kSecrets[24]}}),
        Proxy("snell", "snell-out", {{"psk", kSecrets[25]}}),
        Proxy("tuic", "tuic-out",
              {{"uuid", "00000000-0000-4000-8000-000000000002"}, {"password", kSecrets[26]}}),
    });
    // The group gets its members from the proxies just built, so a proxy added above joins it
    // without a second edit. The provider's proxy stays outside and is reached through the
    // provider routes.
    Json names = Json::array();
    for (const Json& p : proxies)
      names.push_back(p["name"]);
    return Json{
        {"mode", "rule"},
        {"log-level", "debug"},  // the debug routes too
        {"external-controller", "127.0.0.1:" + std::to_string(controller_)},
        {"secret", kSecrets[0]},
        {"authentication", Json::array({"u:" + kSecrets[1]})},
        {"ss-config", "ss://aes-128-gcm:" + kSecrets[2] + "@127.0.0.1:" + std::to_string(ss_port_)},
        {"vmess-config", "vmess://u:" + kSecrets[3] + "@127.0.0.1:" + std::to_string(vmess_port_)},
        {"tuic-server",
         {{"enable", true},
          {"listen", "127.0.0.1:" + std::to_string(FreePort())},
          {"token", Json::array({kSecrets[4]})},
          {"users", {{"00000000-0000-4000-8000-000000000003", kSecrets[5]}}},
          {"certificate", crt},
          {"private-key", key_}}},
        {"listeners", listeners},
        {"proxies", proxies},
        {"proxy-groups",
         Json::array({{{"name", "Lines"}, {"type", "select"}, {"proxies", names}}})},
        {"proxy-providers",
         {{"inline-set",
           {{"type", "inline"},
            {"payload",
             Json::array({Proxy("trojan", "provided",
                                {{"password", kSecrets[27]}, {"skip-cert-verify", true}})})}}}}},
        {"rule", Json::array({"MATCH,DIRECT"})},
    };
  }

  // The single quotes are for the shell that runs curl: without them the & in a query such as
  // ?url=...&timeout=500 would split the command. A path must therefore hold no single quote
  // itself.
  std::string Url(const std::string& path) const {
    return "'http://127.0.0.1:" + std::to_string(controller_) + path + "'";
  }

  TempDir home_{"no-secret-home"};
  TempDir dir_{"no-secret"};
  // Declared after the directories, so it is destroyed before them and does not outlive its home.
  CoreClient core_{NEROVIK_CORE_PATH};
  // Chosen once per fixture, because the configuration, the waits and the requests must all use
  // the same numbers.
  uint16_t controller_ = FreePort();
  uint16_t ss_port_ = FreePort();
  uint16_t vmess_port_ = FreePort();
  std::string key_;
  std::vector<std::string> key_lines_;
};

TEST_F(NoSecretE2E, NoAnswerOfAnyRouteCarriesASecret) {
  // The fixed paths. Those for single proxies and groups are added below from the core's own
  // listing, so built-in entries are covered too.
  std::vector<std::string> paths = {"/",
                                    "/version",
                                    "/configs",
                                    "/proxies",
                                    "/group",
                                    "/rules",
                                    "/connections",
                                    "/providers/proxies",
                                    "/providers/proxies/inline-set",
                                    "/providers/proxies/inline-set/provided",
                                    "/providers/rules",
                                    "/storage/any",
                                    "/debug/",
                                    "/debug/pprof/",
                                    "/memory",
                                    "/traffic"};
  const Answer proxies = Curl(dir_, kBearer + Url("/proxies"));
  ASSERT_EQ(proxies.status, 200) << proxies.body;
  const Json listed = Json::parse(proxies.body)["proxies"];
  // Each entry gives a /proxies path; one with an "all" list is a group and gives a /group path as
  // well.
  for (const auto& [name, proxy] : listed.items()) {
    paths.push_back("/proxies/" + name);
    if (proxy.contains("all")) paths.push_back("/group/" + name);
  }
  // Guards against a short listing. The 16 fixed paths, the ten configured proxies and the group
  // Lines, counted twice, make 28, so more than 30 also needs entries the configuration does not
  // name.
  ASSERT_GT(paths.size(), 30u);

  std::vector<std::string> secrets = kSecrets;
  secrets.insert(secrets.end(), key_lines_.begin(), key_lines_.end());
  // Uses EXPECT, so one run reports every leaked secret and the path that showed it, instead of
  // stopping at the first.
  auto expect_clean = [&](const std::string& what, const std::string& answer) {
    for (const std::string& secret : secrets)
      EXPECT_EQ(answer.find(secret), std::string::npos) << what << " shows " << secret;
  };
  for (const std::string& path : paths) {
    // The limit of two seconds ends a route that keeps its answer open; what has arrived by then
    // is still searched.
    const Answer a = Curl(dir_, "-m 2 " + std::string(kBearer) + Url(path));
    // A 401 would mean the token was refused, and a refusal without secrets proves nothing about
    // the route. Other statuses, such as 404 for a storage key that does not exist, are accepted.
    EXPECT_NE(a.status, 401) << path;
    expect_clean(path, a.headers + a.body);
  }
  // The masked settings are there, just not their secrets.
  const Json general = Json::parse(Curl(dir_, kBearer + Url("/configs")).body);
  // Only the password is masked: cipher, host and port stay readable, so a client can still show
  // the setting and send it back.
  EXPECT_EQ(general["ss-config"], "ss://aes-128-gcm:******@127.0.0.1:" + std::to_string(ss_port_));
  EXPECT_EQ(general["tuic-server"]["enable"], true);
  EXPECT_EQ(general["tuic-server"]["token"], Json::array({"******"}));
  EXPECT_EQ(general["tuic-server"]["private-key"], "******");
  EXPECT_EQ(general["authentication"], Json::array({"u"}));  // the user names only

  // The log stream while the listeners are re-created and a proxy is tested.
  const std::string logs = dir_.File("logs.txt");
  // The log request runs in the background for at most 3 seconds. Half a second lets it connect
  // before the PATCH and the delay test cause log lines. The last sleep starts after that half
  // second and takes 3 more, so the log request has ended and its file is complete when it is
  // read.
  Shell("(curl -s -m 3 " + std::string(kBearer) + Url("/logs?level=debug") + " > '" + logs +
        "' &) ; sleep 0.5; curl -s -m 2 -X PATCH " + kBearer + "-d '{}' " + Url("/configs") +
        "; curl -s -m 2 " + kBearer +
        Url("/proxies/ss-out/delay?url=http://127.0.0.1:9/&timeout=500") + "; sleep 3");
  expect_clean("/logs", dir_.Read("logs.txt"));
}

// A client that writes back the settings as GET showed them (secrets masked) keeps the servers
// running with their real secrets: a client core still reaches nginx through both with them.
TEST_F(NoSecretE2E, SettingsWrittenBackAsShownKeepTheRealSecrets) {
  TempDir site("no-secret-site");
  site.Write("file", "through the server\n");
  NginxServer nginx({.root = site.Path()});
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();

  // What a client sees: the three settings taken from here hold "******" in place of their
  // secrets.
  const Json shown = Json::parse(Curl(dir_, kBearer + Url("/configs")).body);
  const Json back = {{"ss-config", shown["ss-config"]},
                     {"vmess-config", shown["vmess-config"]},
                     {"tuic-server", shown["tuic-server"]}};
  // The JSON travels in single quotes through the shell, which works as long as no setting
  // contains one.
  const Answer patched = Curl(
      dir_, "-X PATCH " + std::string(kBearer) + "-d '" + back.dump() + "' " + Url("/configs"));
  ASSERT_EQ(patched.status, 204) << patched.body;
  const Json after = Json::parse(Curl(dir_, kBearer + Url("/configs")).body);
  // The shown form must survive the round trip. Whether the secrets behind the mask still work is
  // tested below with traffic for ss and vmess.
  EXPECT_EQ(after["tuic-server"], shown["tuic-server"]);

  TempDir client_home("no-secret-client");
  CoreClient client(NEROVIK_CORE_PATH);
  ASSERT_TRUE(client.Connected());
  const uint16_t mixed = FreePort();
  // The client uses the real secrets from kSecrets, not the shown ones. Had the PATCH stored the
  // mask, the servers would now expect "******" and both lines would fail.
  const Json lines = Json::array({Json{{"name", "ss"},
                                       {"type", "ss"},
                                       {"server", "127.0.0.1"},
                                       {"port", ss_port_},
                                       {"cipher", "aes-128-gcm"},
                                       {"password", kSecrets[2]}},
                                  Json{{"name", "vmess"},
                                       {"type", "vmess"},
                                       {"server", "127.0.0.1"},
                                       {"port", vmess_port_},
                                       {"uuid", kSecrets[3]},
                                       {"alterId", 0},
                                       {"cipher", "auto"}}});
  ASSERT_EQ(StartWithConfig(client, client_home.Path(), LinesClientConfig(mixed, lines)), "");
  ASSERT_TRUE(WaitTcpListening(mixed));
  const std::string via = " -x http://127.0.0.1:" + std::to_string(mixed) + " ";
  // Each line is selected and then used for a real download, so the file's text arrives only if
  // that server still accepts the real secret. The trace names the line in a failure.
  for (const std::string line : {"ss", "vmess"}) {
    SCOPED_TRACE(line);
    ASSERT_EQ(
        client.Call("changeProxy", Json{{"group-name", "Lines"}, {"proxy-name", line}}.dump()), "");
    EXPECT_EQ(Shell("curl -s -m 15" + via + nginx.Url("/file")), "through the server\n");
  }
}

}  // namespace
}  // namespace tarsel::hub::route

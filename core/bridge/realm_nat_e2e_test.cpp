// A Hysteria2 server behind a NAT, reached by realm name. Three namespaces made by the test:
// "lan" holds the server core and nginx on its loopback; "router" joins lan to wan and
// masquerades lan behind its wan address (nftables), forwarding nothing into lan that lan did
// not start; "wan" holds coturn (STUN only), the realm server core and the client core. The
// client core knows only the realm's name: curl through its mixed port reaches nginx in lan,
// which nothing in wan could reach before the two ends punched through the NAT.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "bridge/test_client.h"
#include "support/netns.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace tarsel::bridge {
namespace {

using nerovik::testing::FindProgram;
using nerovik::testing::FreePort;
using nerovik::testing::NetNamespace;
using nerovik::testing::NginxServer;
using nerovik::testing::PeerProcess;
using nerovik::testing::Shell;
using nerovik::testing::TempDir;
using nerovik::testing::WaitTcpListening;
using testing::CoreClient;
using testing::Json;
using namespace std::chrono_literals;

constexpr const char* kLanServer = "192.168.77.2";
constexpr const char* kRouterWan = "203.0.113.1";
constexpr const char* kWan = "203.0.113.2";

// The router's rules: lan leaves under the router's wan address; into lan only what answers
// lan's own flows.
constexpr const char* kRuleset = R"(table ip nat {
  chain postrouting {
    type nat hook postrouting priority srcnat; policy accept;
    oifname "r-wan" masquerade
  }
}
table inet filter {
  chain forward {
    type filter hook forward priority filter; policy drop;
    ct state established,related accept
    iifname "r-lan" accept
  }
}
)";

std::string ApplyConfig(CoreClient& core, const Json& config) {
  return core.Call("setupConfig", Json{{"config", config}}.dump()).get<std::string>();
}

class RealmNatE2E : public ::testing::TestWithParam<const char*> {};

TEST_P(RealmNatE2E, TheCoreReachesAServerBehindTheNatByRealmName) {
  const std::string obfs = GetParam();
  if (const std::string why = NetNamespace::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (FindProgram("nft").empty()) GTEST_SKIP() << "needs nft (nftables)";
  if (FindProgram("turnserver").empty()) GTEST_SKIP() << "needs turnserver (coturn)";

  NetNamespace lan{"rlan"}, router{"rrt"}, wan{"rwan"};
  TempDir dir{"realm-nat"};
  {
    std::ofstream(dir.File("ruleset.nft")) << kRuleset;
    const std::string l = "ip -n " + lan.Name() + " ", r = "ip -n " + router.Name() + " ",
                      w = "ip -n " + wan.Name() + " ";
    const std::vector<std::string> script = {
        "ip link add r-lan netns " + router.Name() + " type veth peer name eth0 netns " +
            lan.Name(),
        "ip link add r-wan netns " + router.Name() + " type veth peer name eth0 netns " +
            wan.Name(),
        r + "addr add 192.168.77.1/24 dev r-lan",
        r + "addr add " + kRouterWan + "/24 dev r-wan",
        l + "addr add " + kLanServer + "/24 dev eth0",
        w + "addr add " + kWan + "/24 dev eth0",
        r + "link set r-lan up",
        r + "link set r-wan up",
        l + "link set eth0 up",
        w + "link set eth0 up",
        // Only lan knows a way out; wan has no route into lan.
        l + "route add default via 192.168.77.1",
    };
    for (const auto& cmd : script)
      router.Run(cmd);
    router.Run("sysctl -qw net.ipv4.ip_forward=1");
  }
  try {
    router.Run("nft -f " + dir.File("ruleset.nft"));
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "nftables refused the NAT rules (no nf_tables in this kernel?)";
  }

  TempDir web{"realm-nat-web"};
  web.Write("hello.txt", "behind the nat\n");
  web.Write("big.bin", std::string(1 << 20, 'r'));
  std::unique_ptr<NginxServer> nginx;
  {
    NetNamespace::Entered in(lan);
    nginx = std::make_unique<NginxServer>(nerovik::testing::NginxOptions{.root = web.Path()});
    ASSERT_TRUE(nginx->Ready()) << nginx->ErrorLog();
  }

  PeerProcess coturn =
      wan.Start({"turnserver", "-n", "--stun-only", std::string("--listening-ip=") + kWan,
                 "--listening-port=3478", "--no-cli", "--no-tls", "--no-dtls",
                 "--pidfile=" + dir.File("turnserver.pid")},
                {.log_file = dir.File("turnserver.log"), .env = {}});
  ASSERT_TRUE(coturn.Started());

  const uint16_t realm_port = FreePort(), hy2_port = FreePort(), mixed = FreePort();
  const std::string realm_url = "http://" + std::string(kWan) + ":" + std::to_string(realm_port);
  const std::string stun = std::string(kWan) + ":3478";
  TempDir realm_home{"realm-nat-realm"}, server_home{"realm-nat-server"},
      client_home{"realm-nat-client"};

  // The realm server and the client core live in wan, the Hysteria2 server core in lan.
  std::unique_ptr<CoreClient> realm_core, client_core, server_core;
  {
    NetNamespace::Entered in(wan);
    realm_core = std::make_unique<CoreClient>(NEROVIK_CORE_PATH);
    client_core = std::make_unique<CoreClient>(NEROVIK_CORE_PATH);
  }
  {
    NetNamespace::Entered in(lan);
    server_core = std::make_unique<CoreClient>(NEROVIK_CORE_PATH);
  }
  ASSERT_TRUE(realm_core->Connected() && client_core->Connected() && server_core->Connected());
  ASSERT_EQ(realm_core->Call("initDrayl", Json{{"home-dir", realm_home.Path()}}.dump()), true);
  ASSERT_EQ(server_core->Call("initDrayl", Json{{"home-dir", server_home.Path()}}.dump()), true);
  ASSERT_EQ(client_core->Call("initDrayl", Json{{"home-dir", client_home.Path()}}.dump()), true);

  ASSERT_EQ(
      ApplyConfig(*realm_core, Json{{"mode", "rule"},
                                    {"log-level", "debug"},
                                    {"listeners", Json::array({Json{{"name", "realm"},
                                                                    {"type", "hysteria2-realm"},
                                                                    {"listen", kWan},
                                                                    {"port", realm_port},
                                                                    {"token", "realm-secret"}}})},
                                    {"rule", Json::array({"MATCH,DIRECT"})}}),
      "");
  ASSERT_EQ(realm_core->Call("startListener"), true);
  {
    NetNamespace::Entered in(wan);
    ASSERT_TRUE(WaitTcpListening(kWan, realm_port));
  }

  const Json realm_opts = {{"enable", true},
                           {"server-url", realm_url},
                           {"token", "realm-secret"},
                           {"realm-id", "home"},
                           {"stun-servers", Json::array({stun})}};
  Json listener = {{"name", "hy2-in"},
                   {"type", "hysteria2"},
                   {"listen", "0.0.0.0"},
                   {"port", hy2_port},
                   {"users", {{"alice", "correct horse"}}},
                   {"certificate", ""},
                   {"private-key", ""},
                   {"realm-opts", realm_opts}};
  // The client knows the server only by its realm; "server" and "port" are never dialled.
  Json proxy = {{"name", "hy2"},
                {"type", "hysteria2"},
                {"server", "home.realm.test"},
                {"port", 443},
                {"password", "correct horse"},
                {"skip-cert-verify", true},
                {"realm-opts", realm_opts}};
  if (!obfs.empty()) {
    listener["obfs"] = proxy["obfs"] = obfs;
    listener["obfs-password"] = proxy["obfs-password"] = "pepper";
  }
  ASSERT_EQ(ApplyConfig(*server_core, Json{{"mode", "rule"},
                                           {"log-level", "debug"},
                                           {"listeners", Json::array({listener})},
                                           {"rule", Json::array({"MATCH,DIRECT"})}}),
            "");
  ASSERT_EQ(server_core->Call("startListener"), true);

  ASSERT_EQ(ApplyConfig(*client_core, Json{{"mixed-port", mixed},
                                           {"mode", "rule"},
                                           {"log-level", "debug"},
                                           {"proxies", Json::array({proxy})},
                                           {"rule", Json::array({"MATCH,hy2"})}}),
            "");
  ASSERT_EQ(client_core->Call("startListener"), true);
  {
    NetNamespace::Entered in(wan);
    ASSERT_TRUE(WaitTcpListening("127.0.0.1", mixed));
  }

  // nginx listens on lan's loopback: only the server core can reach it.
  const std::string curl = "ip netns exec " + wan.Name() +
                           " curl -s -m 20 -x http://127.0.0.1:" + std::to_string(mixed) + " ";
  std::string hello;
  // The server registers its realm within moments of starting.
  for (int i = 0; i < 10 && hello.empty(); ++i) {
    hello = Shell(curl + nginx->Url("/hello.txt"));
    if (hello.empty()) std::this_thread::sleep_for(1s);
  }
  EXPECT_EQ(hello, "behind the nat\n");
  EXPECT_EQ(Shell(curl + "-o /dev/null -w '%{size_download}' " + nginx->Url("/big.bin")),
            std::to_string(1 << 20));
  // The server registered the address the NAT gave it, not its own; wan has no way into lan.
  const std::string connect = Shell(
      "ip netns exec " + wan.Name() + " curl -s -m 15 -H 'Authorization: Bearer realm-secret' " +
      "-d '{\"addresses\":[\"" + kWan + ":9\"],\"nonce\":\"" + std::string(32, 'a') +
      "\",\"obfs\":\"" + std::string(64, 'b') + "\"}' " + realm_url + "/v1/home/connect");
  EXPECT_NE(connect.find(std::string("\"addresses\":[\"") + kRouterWan + ":"), std::string::npos)
      << connect;
  EXPECT_EQ(connect.find(kLanServer), std::string::npos) << connect;
  EXPECT_EQ(
      Shell("ip netns exec " + wan.Name() + " curl -s -m 2 -o /dev/null -w '%{http_code}' http://" +
            kLanServer + ":" + std::to_string(nginx->Port()) + "/hello.txt"),
      "000");

  EXPECT_EQ(client_core->Call("stopListener"), true);
  EXPECT_EQ(server_core->Call("stopListener"), true);
  EXPECT_EQ(realm_core->Call("stopListener"), true);
}

INSTANTIATE_TEST_SUITE_P(Obfuscation, RealmNatE2E, ::testing::Values("", "salamander"),
                         [](const auto& info) {
                           return std::string(*info.param ? "Salamander" : "Plain");
                         });

}  // namespace
}  // namespace tarsel::bridge

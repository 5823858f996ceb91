// The real NerovikCore with its TUN device, in a network namespace the test creates, joined by
// a veth pair to a second namespace where nginx listens on 192.0.2.10. The core's routes send
// curl's and dig's traffic into the device; DIRECT leaves bound to the veth, so nothing loops.
// Needs root; skips without it.
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/test_client.h"
#include "support/netns.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace tarsel::bridge {
namespace {

using nerovik::testing::NetNamespace;
using nerovik::testing::PeerProcess;
using nerovik::testing::Shell;
using nerovik::testing::TempDir;
using testing::CoreClient;
using testing::Json;

constexpr char kDevice[] = "nvtun7";

std::string NginxConfig(const std::string& dir) {
  return "daemon off;\npid " + dir + "/nginx.pid;\nerror_log " + dir +
         "/error.log;\nevents {}\nhttp {\n  access_log off;\n  client_body_temp_path " + dir +
         ";\n  proxy_temp_path " + dir + ";\n  fastcgi_temp_path " + dir + ";\n  uwsgi_temp_path " +
         dir + ";\n  scgi_temp_path " + dir +
         ";\n  server {\n    listen 192.0.2.10:80;\n    listen 198.51.100.10:80;\n    listen "
         "198.51.100.11:80;\n    listen 192.0.2.10:8080;\n    listen [2001:db8::10]:80;\n    "
         "location = "
         "/who { return 200 "
         "\"$remote_addr\\n\"; }\n  }\n}\n";
}

class TunE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = NetNamespace::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    core_ns_ = std::make_unique<NetNamespace>("tunc");
    server_ns_ = std::make_unique<NetNamespace>("tuns");
    core_ns_->Run("ip link add tv0 type veth peer name tv1 netns " + server_ns_->Name());
    core_ns_->Run("ip addr add 192.0.2.1/24 dev tv0");
    core_ns_->Run("ip link set tv0 up");
    core_ns_->Run("ip route add default via 192.0.2.10 dev tv0");
    core_ns_->Run("ip -6 addr add 2001:db8::1/64 dev tv0 nodad");
    core_ns_->Run("ip -6 route add default via 2001:db8::10 dev tv0");
    server_ns_->Run("ip addr add 192.0.2.10/24 dev tv1");
    server_ns_->Run("ip -6 addr add 2001:db8::10/64 dev tv1 nodad");
    // A second network behind the server, for routes that send only part of the traffic into
    // the device.
    core_ns_->Run("ip route add 198.51.100.0/24 via 192.0.2.10 dev tv0");
    server_ns_->Run("ip addr add 198.51.100.10/24 dev tv1");
    server_ns_->Run("ip addr add 198.51.100.11/24 dev tv1");
    server_ns_->Run("ip link set tv1 up");
    std::ofstream(web_.Path() + "/nginx.conf") << NginxConfig(web_.Path());
    nginx_ = std::make_unique<PeerProcess>(
        server_ns_->Start({"nginx", "-c", web_.Path() + "/nginx.conf"}));
    // Answers only on port 5353: a query that reaches it came through the tunnel.
    dnsmasq_ = std::make_unique<PeerProcess>(server_ns_->Start(
        {"dnsmasq", "-k", "-C", "/dev/null", "-p", "5353", "--listen-address=192.0.2.10",
         "--bind-interfaces", "--no-resolv", "--no-hosts", "--address=/udp.test/192.0.2.55",
         "--pid-file=" + web_.Path() + "/dnsmasq.pid"}));
    entered_ = std::make_unique<NetNamespace::Entered>(*core_ns_);
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
      up = Shell("curl -s -m 1 http://192.0.2.10/who") == "192.0.2.1\n";
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(up) << "nginx did not start";
    // Spawned by this thread, the core runs in the namespace too.
    core_ = std::make_unique<CoreClient>(NEROVIK_CORE_PATH);
    ASSERT_TRUE(core_->Connected());
    ASSERT_EQ(core_->Call("initDrayl", Json{{"home-dir", home_.Path()}}.dump()), true);
  }

  std::string SetupConfig(const Json& config) {
    return core_->Call("setupConfig", Json{{"config", config}}.dump()).get<std::string>();
  }

  bool LogSeen(const std::string& text) {
    const Json event = core_->WaitFor(
        [&](const Json& line) {
          return line["method"] == "message" && line["data"]["type"] == "log" &&
                 line["data"]["data"].value("Payload", "").find(text) != std::string::npos;
        },
        std::chrono::seconds(5));
    return !event.is_null();
  }

  static Json Config() {
    return Json{
        {"mode", "rule"},
        {"log-level", "debug"},
        {"hosts", Json{{"nginx.test", "192.0.2.10"}}},
        {"dns", Json{{"enable", true},
                     {"ipv6", true},
                     {"nameserver", Json::array({"192.0.2.10"})},
                     {"default-nameserver", Json::array({"192.0.2.10"})}}},
        {"tun", Json{{"enable", true},
                     {"device", kDevice},
                     {"stack", "mips"},
                     {"auto-route", true},
                     {"auto-detect-interface", true},
                     {"dns-hijack", Json::array({"any:53"})}}},
        {"rule", Json::array({"MATCH,DIRECT"})},
    };
  }

  TempDir web_{"tun-e2e-web"};
  TempDir home_{"tun-e2e-home"};
  std::unique_ptr<NetNamespace> core_ns_;
  std::unique_ptr<NetNamespace> server_ns_;
  std::unique_ptr<PeerProcess> nginx_;
  std::unique_ptr<PeerProcess> dnsmasq_;
  std::unique_ptr<NetNamespace::Entered> entered_;
  std::unique_ptr<CoreClient> core_;
};

TEST_F(TunE2E, TrafficEntersTheDeviceLeavesDirectAndCloseRemovesEverything) {
  EXPECT_EQ(core_->Call("startLog"), true);
  ASSERT_EQ(SetupConfig(Config()), "");
  ASSERT_EQ(core_->Call("startListener"), true);
  EXPECT_NE(Shell(std::string("ip link show ") + kDevice + " 2>/dev/null"), "");
  EXPECT_NE(Shell("ip rule show").find("9000:\tfrom all lookup 2022"), std::string::npos)
      << Shell("ip rule");
  EXPECT_NE(Shell("ip -6 rule show").find("9000:\tfrom all lookup 2022"), std::string::npos);
  EXPECT_EQ(Shell("ip route get 192.0.2.10 | head -1 | grep -c " + std::string(kDevice)), "1\n")
      << "curl's traffic is routed into the device";

  // Through the device to the tunnel, out DIRECT bound to the veth: nginx sees the veth's
  // address.
  EXPECT_EQ(Shell("curl -s -m 10 http://192.0.2.10/who"), "192.0.2.1\n");
  EXPECT_EQ(Shell("curl -s -m 10 'http://[2001:db8::10]/who'"), "2001:db8::1\n");
  // UDP on another port passes through the tunnel to dnsmasq.
  EXPECT_EQ(Shell("dig +short +time=3 +tries=1 -p 5353 @192.0.2.10 udp.test"), "192.0.2.55\n");
  // A query to any address on port 53 is answered by the engine from its hosts.
  EXPECT_EQ(Shell("dig +short +time=3 +tries=1 @198.51.100.77 nginx.test"), "192.0.2.10\n");
  EXPECT_EQ(Shell("dig +short +tcp +time=3 +tries=1 @198.51.100.77 nginx.test"), "192.0.2.10\n");

  // An address of the device's network is answered by the stack (its own address the kernel
  // answers before the device sees it), any other goes out directly.
  EXPECT_EQ(Shell("ping -c 1 -W 3 198.18.0.2 >/dev/null && echo ok"), "ok\n");
  EXPECT_TRUE(LogSeen("using fake ping echo"));
  EXPECT_EQ(Shell("ping -c 1 -W 3 192.0.2.10 >/dev/null && echo ok"), "ok\n");
  EXPECT_TRUE(LogSeen("--> 192.0.2.10 using DIRECT"));

  EXPECT_EQ(core_->Call("stopListener"), true);
  EXPECT_EQ(Shell(std::string("ip link show ") + kDevice + " 2>/dev/null"), "")
      << "the device is gone";
  EXPECT_EQ(Shell("ip rule show").find("2022"), std::string::npos) << Shell("ip rule show");
  EXPECT_EQ(Shell("ip -6 rule show").find("2022"), std::string::npos);
  EXPECT_EQ(Shell("ip route show table 2022 2>/dev/null"), "");
}

// The general section's "tun" with nothing but "enable" set: the device gets its default name,
// addresses and MTU, and routes; the stack named by default runs it.
TEST_F(TunE2E, DefaultSettingsNameTheDeviceAndItsAddresses) {
  EXPECT_EQ(core_->Call("startLog"), true);
  Json config = Config();
  config["tun"] = Json{{"enable", true}};
  ASSERT_EQ(SetupConfig(config), "");
  ASSERT_EQ(core_->Call("startListener"), true);
  EXPECT_TRUE(
      LogSeen("[TUN] Tun adapter listening at: Oskel([198.18.0.1/30],"
              "[fdfe:dcba:9876::1/126]), mtu: 9000, auto route: true, auto redir: false, "
              "ip stack: gVisor"));
  EXPECT_NE(Shell("ip -o addr show Oskel"), "");
  EXPECT_EQ(Shell("ip -o link show Oskel | grep -o 'mtu [0-9]*'"), "mtu 9000\n");
  EXPECT_NE(Shell("ip rule show").find("lookup 2022"), std::string::npos) << Shell("ip rule");
  EXPECT_EQ(core_->Call("stopListener"), true);
  EXPECT_EQ(Shell("ip link show Oskel 2>/dev/null"), "");
  EXPECT_EQ(Shell("ip rule show").find("2022"), std::string::npos) << Shell("ip rule show");
}

// Polls `command` until it prints `want`, for up to 5 seconds.
bool ShellBecomes(const std::string& command, const std::string& want) {
  for (int i = 0; i < 50; ++i) {
    if (Shell(command) == want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// A program whose connection vanished without a FIN or reset (here a socket closed in repair
// mode, as the kernel drops one whose FIN it gave up resending) leaves the stack's side open:
// the stack's keep-alive probes, at the engine's settings, draw the kernel's reset, and the
// relay and nginx's connection end with it.
TEST_F(TunE2E, AConnectionWhosePeerVanishedSilentlyEndsByKeepAlive) {
  Json config = Config();
  config["keep-alive-idle"] = 1;
  config["keep-alive-interval"] = 1;
  ASSERT_EQ(SetupConfig(config), "");
  ASSERT_EQ(core_->Call("startListener"), true);
  const std::string at_nginx = "ip netns exec " + server_ns_->Name() +
                               " ss -Htn state established '( sport = :80 )' | wc -l";
  // Connects through the device, waits until nginx has the connection, then closes it in
  // repair mode (TCP_REPAIR, 19), which sends nothing.
  const std::string script = web_.Path() + "/vanish.py";
  std::ofstream(script) << "import socket, subprocess, sys, time\n"
                           "s = socket.create_connection(('192.0.2.10', 80), 5)\n"
                           "for _ in range(50):\n"
                           "    seen = subprocess.run(sys.argv[1], shell=True, capture_output=True,"
                           " text=True).stdout\n"
                           "    if seen == '1\\n': break\n"
                           "    time.sleep(0.1)\n"
                           "else: print('nginx never had the connection')\n"
                           "s.setsockopt(socket.SOL_TCP, 19, 1)\n"
                           "s.close()\n";
  const std::string vanish = "python3 " + script + " \"" + at_nginx + "\"";
  EXPECT_EQ(Shell(vanish), "");
  EXPECT_TRUE(ShellBecomes(at_nginx, "0\n")) << "nginx's side is still open";
  EXPECT_EQ(core_->Call("stopListener"), true);
}

std::string RuleListing() {
  return Shell("ip rule show; ip -6 rule show");
}

// strict-route: what the device's routes do not take is unreachable, except excluded prefixes
// and the engine's own connections bound to the veth; Close leaves the rules as they were.
TEST_F(TunE2E, StrictRouteKeepsTrafficOutsideTheDeviceFromLeaving) {
  EXPECT_EQ(core_->Call("startLog"), true);
  const std::string rules_before = RuleListing();
  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "not strict");
    Json config = Config();
    config["tun"]["strict-route"] = strict;
    config["tun"]["route-address"] = Json::array({"198.51.100.0/24"});
    config["tun"]["route-exclude-address"] = Json::array({"198.51.100.11/32"});
    ASSERT_EQ(SetupConfig(config), "");
    ASSERT_EQ(core_->Call("startListener"), true);

    EXPECT_EQ(Shell("curl -s -m 10 http://198.51.100.10/who"), "192.0.2.1\n")
        << "through the device and out DIRECT, bound to the veth";
    EXPECT_TRUE(LogSeen("--> 198.51.100.10:80"));
    EXPECT_EQ(Shell("curl -s -m 10 http://198.51.100.11/who"), "192.0.2.1\n")
        << "an excluded prefix leaves by the main table";
    EXPECT_EQ(Shell("curl -s -m 10 'http://[2001:db8::10]/who'"), "2001:db8::1\n");
    // 192.0.2.10 is outside the device's routes: only strict-route stops it leaving.
    EXPECT_EQ(Shell("curl -s -m 3 http://192.0.2.10/who"), strict ? "" : "192.0.2.1\n");
    EXPECT_EQ(Shell("ip route get 192.0.2.10 2>&1 | grep -c unreachable"), strict ? "1\n" : "0\n");

    EXPECT_EQ(core_->Call("stopListener"), true);
    EXPECT_EQ(RuleListing(), rules_before) << "no rule remains";
    EXPECT_EQ(Shell("ip route show table 2022 2>/dev/null"), "");
    EXPECT_EQ(Shell("curl -s -m 10 http://192.0.2.10/who"), "192.0.2.1\n");
  }
}

// Users and ports left out of the device reach nginx directly; everything that enters the
// device meets the REJECT rule.
TEST_F(TunE2E, ExcludedUsersAndPortsKeepOutOfTheDevice) {
  struct Request {
    const char* what;
    std::string command;
    bool direct;  // reaches nginx without the device
  };
  const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  const std::string curl = "curl -s -m 3 ";
  struct Case {
    const char* name;
    Json keys;
    std::vector<Request> requests;
  };
  const Case cases[] = {
      {"exclusions",
       Json{{"exclude-uid", Json::array({65534})},
            {"exclude-src-port-range", Json::array({"45000:45010"})},
            {"exclude-dst-port", Json::array({8080})}},
       {{"root", curl + "http://192.0.2.10/who", false},
        {"excluded source port", curl + "--local-port 45005 http://192.0.2.10/who", true},
        {"excluded destination port", curl + "http://192.0.2.10:8080/who", true},
        {"excluded user", as_nobody + curl + "http://192.0.2.10/who", true}}},
      {"inclusion",
       Json{{"include-uid-range", Json::array({"65534:65534"})}},
       {{"user not included", curl + "http://192.0.2.10/who", true},
        {"included user", as_nobody + curl + "http://192.0.2.10/who", false}}},
  };
  const std::string rules_before = RuleListing();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json config = Config();
    config["rule"] = Json::array({"MATCH,REJECT"});
    for (const auto& [key, value] : c.keys.items())
      config["tun"][key] = value;
    ASSERT_EQ(SetupConfig(config), "");
    ASSERT_EQ(core_->Call("startListener"), true);
    for (const Request& r : c.requests)
      EXPECT_EQ(Shell(r.command), r.direct ? "192.0.2.1\n" : "") << r.what;
    EXPECT_EQ(core_->Call("stopListener"), true);
    EXPECT_EQ(RuleListing(), rules_before) << "no rule remains";
  }
}

// Two TUN inbounds that both route need their own table and rule priorities: sharing them,
// the second would take over the first's routes and closing either would delete both's rules.
TEST_F(TunE2E, TwoRoutingInboundsNeedTheirOwnTableAndRules) {
  EXPECT_EQ(core_->Call("startLog"), true);
  const std::string rules_before = RuleListing();
  for (const bool own_table : {false, true}) {
    SCOPED_TRACE(own_table ? "own table" : "shared table");
    Json entry{{"name", "in1"},
               {"type", "tun"},
               {"device", "nvtun8"},
               {"stack", "mips"},
               {"inet4-address", Json::array({"198.19.0.1/30"})},
               {"auto-route", true},
               {"auto-detect-interface", true}};
    if (own_table) {
      entry["iproute2-table-index"] = 2023;
      entry["iproute2-rule-index"] = 8000;
    }
    Json config = Config();
    // The entry (started first) binds the outgoing connections of both.
    config["tun"]["auto-detect-interface"] = false;
    config["listeners"] = Json::array({entry});
    const std::string error = SetupConfig(config);
    ASSERT_EQ(core_->Call("startListener"), true);
    if (own_table) {
      EXPECT_EQ(error, "");
      EXPECT_NE(Shell("ip rule show").find("8000:\tfrom all lookup 2023"), std::string::npos);
      EXPECT_NE(Shell("ip rule show").find("9000:\tfrom all lookup 2022"), std::string::npos);
    } else {
      EXPECT_NE(error.find("configure tun interface: routing table 2022 or rule priority 9000 is "
                           "used by another tun listener"),
                std::string::npos)
          << error;
      EXPECT_NE(Shell("ip rule show").find("9000:\tfrom all lookup 2022"), std::string::npos)
          << "the running inbound keeps its rules";
    }
    EXPECT_EQ(Shell("curl -s -m 10 http://192.0.2.10/who"), "192.0.2.1\n");
    EXPECT_EQ(core_->Call("stopListener"), true);
    EXPECT_EQ(RuleListing(), rules_before) << "no rule remains";
    EXPECT_EQ(Shell("ip link show nvtun8 2>/dev/null; ip link show nvtun7 2>/dev/null"), "");
  }
}

// What a crashed run leaves (its rules, the strict-route rules, throw routes of excluded
// prefixes) is removed when the next inbound starts, so that nothing stays after its Close.
TEST_F(TunE2E, ACrashedRunsRoutingIsRemovedAtStart) {
  const std::string rules_before = RuleListing();
  Shell(
      "ip rule add priority 9000 lookup 2022; ip -6 rule add priority 9000 lookup 2022; "
      "ip rule add priority 9001 oif tv0 lookup main; ip rule add priority 9002 unreachable; "
      "ip -6 rule add priority 9002 unreachable; "
      "ip route add throw 198.51.100.11/32 table 2022");
  ASSERT_NE(RuleListing(), rules_before);
  ASSERT_EQ(SetupConfig(Config()), "");
  ASSERT_EQ(core_->Call("startListener"), true);
  EXPECT_EQ(Shell("ip rule show | grep -c unreachable"), "0\n") << RuleListing();
  EXPECT_EQ(Shell("ip rule show | grep -c 'lookup 2022'"), "1\n") << RuleListing();
  EXPECT_EQ(Shell("ip route show table 2022 | grep -c throw"), "0\n");
  EXPECT_EQ(Shell("curl -s -m 10 http://198.51.100.11/who"), "192.0.2.1\n");
  EXPECT_EQ(core_->Call("stopListener"), true);
  EXPECT_EQ(RuleListing(), rules_before);
  EXPECT_EQ(Shell("ip route show table 2022 2>/dev/null"), "");
}

// The monitor follows the default route and the links: a new interface gets its strict-route
// rule (so the engine's connections bound to it can leave), a vanished one loses it.
TEST_F(TunE2E, DefaultInterfaceChangesAreFollowedAndLinksKeepTheirStrictRule) {
  EXPECT_EQ(core_->Call("startLog"), true);
  const std::string rules_before = RuleListing();
  Json config = Config();
  config["tun"]["strict-route"] = true;
  ASSERT_EQ(SetupConfig(config), "");
  ASSERT_EQ(core_->Call("startListener"), true);
  const std::string dm0_rules = "ip rule show | grep -c 'oif nvdm0 lookup main'";
  EXPECT_EQ(Shell(dm0_rules), "0\n");

  Shell(
      "ip link add nvdm0 type veth peer name nvdm1 && ip link set nvdm1 up && "
      "ip link set nvdm0 up");
  EXPECT_TRUE(ShellBecomes(dm0_rules, "1\n")) << RuleListing();
  Shell("ip route replace default dev nvdm0");
  EXPECT_TRUE(LogSeen("[TUN] default interface changed by monitor, => nvdm0"));
  Shell("ip route del default");
  EXPECT_TRUE(LogSeen("[TUN] default interface lost by monitor"));
  Shell("ip route add default via 192.0.2.10 dev tv0");
  EXPECT_TRUE(LogSeen("[TUN] default interface changed by monitor, => tv0"));
  EXPECT_EQ(Shell("curl -s -m 10 http://192.0.2.10/who"), "192.0.2.1\n");
  Shell("ip link del nvdm0");
  EXPECT_TRUE(ShellBecomes(dm0_rules, "0\n")) << RuleListing();

  EXPECT_EQ(core_->Call("stopListener"), true);
  EXPECT_EQ(RuleListing(), rules_before) << "no rule remains";
}

// A "listeners" entry of type tun runs the same inbound under the entry's name; a second entry
// that also wants to pick the outgoing interface is refused and leaves nothing behind.
TEST_F(TunE2E, AListenersEntryCarriesItsNameAndASecondDetectorIsRefused) {
  EXPECT_EQ(core_->Call("startLog"), true);
  Json config = Config();
  config.erase("tun");
  config["listeners"] = Json::array({Json{{"name", "in1"},
                                          {"type", "tun"},
                                          {"device", "nvtun8"},
                                          {"stack", "mips"},
                                          {"inet4-address", Json::array({"198.19.0.1/30"})},
                                          {"auto-route", true},
                                          {"auto-detect-interface", true}},
                                     Json{{"name", "in2"},
                                          {"type", "tun"},
                                          {"device", "nvtun9"},
                                          {"inet4-address", Json::array({"198.19.0.5/30"})},
                                          {"auto-detect-interface", true}}});
  // Only connections that carry the entry's name may pass.
  config["rule"] = Json::array({"IN-NAME,in1,DIRECT", "MATCH,REJECT"});
  EXPECT_EQ(SetupConfig(config),
            "Listener in2 listen err: not allowed two tun listener using auto-detect-interface");
  ASSERT_EQ(core_->Call("startListener"), true);
  EXPECT_TRUE(LogSeen("Tun[in1] proxy listening at: nvtun8([198.19.0.1/30],[]), mtu: 9000"));
  EXPECT_EQ(Shell("ip link show nvtun9 2>/dev/null"), "") << "the refused entry has no device";

  EXPECT_EQ(Shell("curl -s -m 10 http://192.0.2.10/who"), "192.0.2.1\n");
  EXPECT_EQ(Shell("dig +short +time=3 +tries=1 @198.51.100.77 nginx.test"), "192.0.2.10\n")
      << "the entry's default dns-hijack";

  EXPECT_EQ(core_->Call("stopListener"), true);
  EXPECT_EQ(Shell("ip link show nvtun8 2>/dev/null"), "");
  EXPECT_EQ(Shell("ip rule show").find("2022"), std::string::npos) << Shell("ip rule show");
}

}  // namespace
}  // namespace tarsel::bridge

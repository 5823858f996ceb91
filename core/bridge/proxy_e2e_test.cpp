// The real NerovikCore driven over its bridge as the application drives it: a selector group
// holds a SOCKS5 server (microsocks) and DIRECT, every rule leads to it, curl uses the mixed
// port, and nginx is the destination.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/test_client.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace tarsel::bridge {
namespace {

using nerovik::testing::FreePort;
using nerovik::testing::NginxServer;
using nerovik::testing::PeerProcess;
using nerovik::testing::Shell;
using nerovik::testing::TempDir;
using nerovik::testing::WaitTcpListening;
using testing::CoreClient;
using testing::Json;

// A web server that holds every request open until told otherwise and counts how many are
// open at once.
class HoldingServer {
 public:
  HoldingServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 128);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    accepter_ = std::thread([this] {
      for (;;) {
        const int conn = accept(fd_, nullptr, nullptr);
        if (conn < 0) return;
        std::thread([this, conn] { Serve(conn); }).detach();
      }
    });
  }
  ~HoldingServer() {
    release = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    accepter_.join();
    while (open.load() > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  std::atomic<int> open{0};
  std::atomic<int> most{0};
  std::atomic<bool> release{false};

 private:
  void Serve(int conn) {
    const int now = ++open;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // The whole request head before answering: closing with unread bytes would reset the
    // connection, and the client may send its request in more than one segment.
    std::string head;
    char buf[2048];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = read(conn, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    while (!release.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // A test that started after the release would otherwise be answered within a millisecond
    // on loopback, and a delay of 0 ms is reported as a failed test (-1).
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const char answer[] = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n";
    (void)write(conn, answer, sizeof answer - 1);
    close(conn);
    --open;
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread accepter_;
};

class ProxyE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    web_.Write("big.bin", std::string(2 << 20, 'x'));
    ASSERT_TRUE(nginx_.Ready()) << nginx_.ErrorLog();
    socks_port_ = FreePort();
    // Outgoing connections of the SOCKS server leave from 127.0.0.2, so nginx tells which road
    // a request took.
    socks_ = PeerProcess(
        {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(socks_port_), "-b", "127.0.0.2"});
    ASSERT_TRUE(socks_.WaitListening(socks_port_)) << "microsocks did not start";
    ASSERT_TRUE(core_.Connected()) << "the core did not connect";
    ASSERT_EQ(core_.Call("initDrayl", Json{{"home-dir", home_.Path()}}.dump()), true);
  }

  Json Config(uint16_t mixed_port) const {
    return Json{
        {"mixed-port", mixed_port},
        {"mode", "rule"},
        {"log-level", "info"},
        {"proxies", Json::array({Json{{"name", "socks"},
                                      {"type", "socks5"},
                                      {"server", "127.0.0.1"},
                                      {"port", socks_port_}}})},
        {"proxy-groups", Json::array({Json{{"name", "Lines"},
                                           {"type", "select"},
                                           {"proxies", Json::array({"DIRECT", "socks"})}}})},
        {"rule", Json::array({"MATCH,Lines"})},  // the JSON form names the rule list "rule"
    };
  }

  std::string SetupConfig(const Json& config, const std::string& test_url = "") {
    // The application's saved choice is forced into the group after the apply.
    Json params{{"config", config}, {"selected-map", Json{{"Lines", "socks"}}}};
    if (!test_url.empty()) params["test-url"] = test_url;
    return core_.Call("setupConfig", params.dump()).get<std::string>();
  }

  std::string ChangeProxy(const std::string& group, const std::string& proxy) {
    return core_.Call("changeProxy", Json{{"group-name", group}, {"proxy-name", proxy}}.dump())
        .get<std::string>();
  }

  // /who answers the client's address, other paths serve files.
  TempDir web_{"e2e-web"};
  NginxServer nginx_{{.root = web_.Path(),
                      .locations = "location = /who { return 200 \"$remote_addr\\n\"; }\n"
                                   "  location = /generate_204 { return 204; }\n"
                                   "  location = /steady.bin { limit_rate 2m; }"}};
  TempDir home_{"e2e-home"};
  uint16_t socks_port_ = 0;
  PeerProcess socks_;
  CoreClient core_{NEROVIK_CORE_PATH};
};

TEST_F(ProxyE2E, TheMixedPortCarriesTrafficThroughTheChosenProxy) {
  EXPECT_EQ(core_.Call("startLog"), true);
  const uint16_t mixed = FreePort();
  ASSERT_EQ(SetupConfig(Config(mixed)), "");
  ASSERT_EQ(core_.Call("startListener"), true);
  ASSERT_TRUE(WaitTcpListening(mixed));
  const std::string proxy = "127.0.0.1:" + std::to_string(mixed);

  // The saved choice is in force: the SOCKS server.
  EXPECT_EQ(Shell("curl -s -m 10 -x http://" + proxy + " " + nginx_.Url("/who")), "127.0.0.2\n");
  EXPECT_EQ(Shell("curl -s -m 10 --socks5-hostname " + proxy + " " + nginx_.Url("/who")),
            "127.0.0.2\n");

  EXPECT_EQ(ChangeProxy("Lines", "DIRECT"), "");
  EXPECT_EQ(Shell("curl -s -m 10 -x http://" + proxy + " " + nginx_.Url("/who")), "127.0.0.1\n");
  EXPECT_EQ(ChangeProxy("Nothing", "DIRECT"), "Not found group");
  EXPECT_EQ(ChangeProxy("socks", "DIRECT"), "Group is not selectable");
  EXPECT_EQ(ChangeProxy("Lines", "elsewhere"), "proxy not exist");

  // Traffic: the totals count the download, and the per-second rate shows it within a tick.
  core_.Call("resetTraffic");
  EXPECT_EQ(Shell("curl -s -m 10 -o /dev/null -w '%{size_download}' -x http://" + proxy + " " +
                  nginx_.Url("/big.bin")),
            std::to_string(2 << 20));
  const Json total = Json::parse(core_.Call("getTotalTraffic").get<std::string>());
  EXPECT_GE(total["down"].get<int64_t>(), 2 << 20);
  bool rate_seen = false;
  for (int i = 0; i < 30 && !rate_seen; ++i) {
    rate_seen = Json::parse(core_.Call("getTraffic").get<std::string>())["down"] > 0;
    if (!rate_seen) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(rate_seen);

  // The log reaches the application as pushed events.
  const Json event = core_.WaitFor(
      [](const Json& line) { return line["method"] == "message" && line["data"]["type"] == "log"; },
      std::chrono::seconds(5));
  ASSERT_FALSE(event.is_null());
  EXPECT_EQ(event["id"], "");
  EXPECT_TRUE(event["data"]["data"].contains("LogLevel"));
  EXPECT_TRUE(event["data"]["data"].contains("Payload"));

  EXPECT_EQ(core_.Call("stopListener"), true);
  EXPECT_NE(Shell("curl -s -m 5 -o /dev/null -w '%{http_code}' -x http://" + proxy + " " +
                  nginx_.Url("/who")),
            "200");
}

// The per-second rate follows a steady download while it runs, on both kinds of road through
// the mixed port: a plain GET, whose response body the HTTP listener streams itself, and
// SOCKS5, which the tunnel relays (as it does CONNECT). nginx sends /steady.bin at a set
// rate (the sender, not the reader, sets the pace, as over a real network: a reader slowed on
// loopback would have the core fill its large socket buffers at once); three and four seconds
// in, the core's rate of the last second is within 20 % of it.
TEST_F(ProxyE2E, TheRateFollowsASteadyDownloadWhileItRuns) {
  constexpr double kRate = 2 << 20;  // bytes per second, nginx's "limit_rate 2m"
  web_.Write("steady.bin", std::string(16 << 20, 's'));
  const uint16_t mixed = FreePort();
  ASSERT_EQ(SetupConfig(Config(mixed)), "");
  ASSERT_EQ(ChangeProxy("Lines", "DIRECT"), "");
  ASSERT_EQ(core_.Call("startListener"), true);
  ASSERT_TRUE(WaitTcpListening(mixed));
  const std::string proxy = "127.0.0.1:" + std::to_string(mixed);
  const struct {
    const char* road;
    const char* option;
  } kRoads[] = {{"plain GET", "-x"}, {"SOCKS5", "--socks5-hostname"}};
  for (const auto& road : kRoads) {
    SCOPED_TRACE(road.road);
    PeerProcess download(
        {"curl", "-s", "-o", "/dev/null", road.option, proxy, nginx_.Url("/steady.bin")});
    ASSERT_TRUE(download.Started());
    std::this_thread::sleep_for(std::chrono::seconds(3));
    for (int second = 3; second <= 4; ++second) {
      const Json rate = Json::parse(core_.Call("getTraffic").get<std::string>());
      EXPECT_NEAR(rate["down"].get<double>(), kRate, kRate * 0.2) << "after " << second << " s";
      if (second < 4) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    EXPECT_TRUE(download.Running()) << "the download ended before the rate was read";
  }
}

TEST_F(ProxyE2E, AtMostFiftyDelayTestsRunAtOnce) {
  HoldingServer server;
  ASSERT_EQ(SetupConfig(Config(0), server.Url()), "");
  constexpr int kTests = 60;
  std::vector<std::string> ids;
  for (int i = 0; i < kTests; ++i) {
    ids.push_back(
        core_.Send("asyncTestDelay", Json{{"proxy-name", "DIRECT"}, {"timeout", 20000}}.dump()));
  }
  for (int i = 0; i < 1000 && server.open.load() < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Give the ten waiting tests the chance to overtake if the limit did not hold.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(server.most.load(), 50);
  server.release = true;
  for (const std::string& id : ids) {
    const Json reply = core_.Reply(id);
    ASSERT_FALSE(reply.is_null()) << id;
    const Json delay = Json::parse(reply["data"].get<std::string>());
    EXPECT_EQ(delay["url"], server.Url());
    EXPECT_GT(delay["value"].get<int>(), 0);
  }
  EXPECT_LE(server.most.load(), 50);
}

TEST_F(ProxyE2E, APortInUseComesBackAsTheErrorText) {
  const int taken = socket(AF_INET, SOCK_STREAM, 0);
  const uint16_t port = FreePort();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  const std::string reply = SetupConfig(Config(port));
  EXPECT_NE(reply.find("address already in use"), std::string::npos) << reply;
  close(taken);
}

}  // namespace
}  // namespace tarsel::bridge

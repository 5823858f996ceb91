// Two real NerovikCores speaking Sudoku: curl through the client core's mixed port fetches a
// file from nginx through the server core's Sudoku listener, over a table of protocol settings;
// a stranger that speaks plain HTTP to the Sudoku port gets nginx's page from the fallback, and
// a client that fails the handshake has every byte it sent handed to the fallback, once and in
// order.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "bridge/test_client.h"
#include "support/dnsmasq_server.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace tarsel::bridge {
namespace {

using nerovik::testing::DigA;
using nerovik::testing::DnsmasqServer;
using nerovik::testing::FreePort;
using nerovik::testing::NginxServer;
using nerovik::testing::Shell;
using nerovik::testing::TempDir;
using nerovik::testing::WaitTcpListening;
using testing::CoreClient;
using testing::Json;
using testing::LinesClientConfig;
using testing::StartWithConfig;

constexpr char kKey[] = "sudoku-e2e-key";

struct Line {
  std::string name;
  Json settings;  // shared by the listener and the proxy
  Json listener_only = Json::object();
  Json proxy_only = Json::object();
};

// One line's settings, each a choice on one axis of the case table.
struct Case {
  const char* table_type;
  enum Patterns { kNoPattern, kOnePattern, kTwoPatterns } patterns;
  bool legacy_mask;
  bool pure_downlink;
  const char* aead;
  bool multiplex;
};

// Every pair of choices on two axes meets in at least one line (all of them would be 192 lines):
// the four table types, the custom byte layouts (none, "xpxvvpvv", two of them), the legacy
// HTTP mask, the pure or packed downlink, both AEADs, and multiplexing.
constexpr Case kCases[] = {
    // table type, custom layouts, legacy mask, pure downlink, AEAD, multiplex
    {"prefer_ascii", Case::kNoPattern, false, false, "aes-128-gcm", true},
    {"prefer_ascii", Case::kOnePattern, true, false, "aes-128-gcm", false},
    {"prefer_ascii", Case::kTwoPatterns, true, true, "chacha20-poly1305", true},
    {"prefer_entropy", Case::kNoPattern, false, true, "aes-128-gcm", false},
    {"prefer_entropy", Case::kOnePattern, false, false, "aes-128-gcm", false},
    {"prefer_entropy", Case::kTwoPatterns, true, false, "chacha20-poly1305", true},
    {"up_ascii_down_entropy", Case::kNoPattern, true, true, "chacha20-poly1305", false},
    {"up_ascii_down_entropy", Case::kOnePattern, false, true, "chacha20-poly1305", true},
    {"up_ascii_down_entropy", Case::kTwoPatterns, true, false, "aes-128-gcm", true},
    {"up_entropy_down_ascii", Case::kNoPattern, true, false, "aes-128-gcm", true},
    {"up_entropy_down_ascii", Case::kOnePattern, true, false, "chacha20-poly1305", true},
    {"up_entropy_down_ascii", Case::kTwoPatterns, false, true, "aes-128-gcm", false},
};

Line LineOf(const Case& c) {
  static const char* const kPatternNames[] = {"default", "xpxvvpvv", "two-patterns"};
  Line line;
  line.name = std::string(c.table_type) + "-" + kPatternNames[c.patterns] +
              (c.legacy_mask ? "-mask" : "-bare") + (c.pure_downlink ? "-pure" : "-packed") + "-" +
              c.aead + (c.multiplex ? "-mux" : "");
  line.settings = {{"table-type", c.table_type},
                   {"aead-method", c.aead},
                   {"enable-pure-downlink", c.pure_downlink}};
  if (c.patterns == Case::kOnePattern) line.settings["custom-table"] = "xpxvvpvv";
  if (c.patterns == Case::kTwoPatterns) {
    line.settings["custom-tables"] = Json::array({"xpxvvpvv", "vxpvxvvp"});
  }
  if (!c.legacy_mask) {
    line.listener_only["disable-http-mask"] = true;
    line.proxy_only["http-mask"] = false;
  }
  if (c.multiplex) line.proxy_only["multiplex"] = "on";
  return line;
}

// One listener per line, each on its own port, and the matching proxy.
std::vector<Line> Lines() {
  std::vector<Line> lines;
  for (const Case& c : kCases)
    lines.push_back(LineOf(c));
  return lines;
}

// A TCP server that keeps every byte of every connection it accepts, one connection at a time.
class RecordingServer {
 public:
  RecordingServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (int c; (c = accept(fd_, nullptr, nullptr)) >= 0;) {
        size_t index;
        {
          std::lock_guard lock(mu_);
          index = got_.size();
          got_.emplace_back();
        }
        char buf[4096];
        for (ssize_t n; (n = read(c, buf, sizeof buf)) > 0;) {
          std::lock_guard lock(mu_);
          got_[index].append(buf, static_cast<size_t>(n));
        }
        close(c);
      }
    });
  }
  ~RecordingServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  uint16_t Port() const { return port_; }
  // What each connection carried, in accept order.
  std::vector<std::string> Got() {
    std::lock_guard lock(mu_);
    return got_;
  }
  size_t Total() {
    size_t n = 0;
    for (const auto& g : Got())
      n += g.size();
    return n;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> got_;
};

Json ServerConfig(const Json& listeners) {
  return Json{{"mode", "rule"},
              {"log-level", "info"},
              {"listeners", listeners},
              {"rule", Json::array({"MATCH,DIRECT"})}};
}

// curl through the client core fetches `size` bytes over each of `lines`, byte for byte;
// `reader` is the shell command that takes curl's output and prints its digest.
void FetchOverLines(size_t size, const std::vector<Line>& lines,
                    const std::string& reader = "sha256sum") {
  TempDir dir("sudoku-e2e");
  Shell("head -c " + std::to_string(size) + " /dev/urandom > '" + dir.File("big.bin") + "'");
  const std::string want = Shell("sha256sum < '" + dir.File("big.bin") + "' | cut -c1-64");
  NginxServer nginx({.root = dir.Path()});
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();
  Json listeners = Json::array(), proxies = Json::array();
  std::vector<uint16_t> ports;
  for (const Line& line : lines) {
    const uint16_t port = FreePort();
    ports.push_back(port);
    Json listener{{"name", "in-" + line.name},
                  {"type", "sudoku"},
                  {"listen", "127.0.0.1"},
                  {"port", port},
                  {"key", kKey}};
    Json proxy{{"name", line.name},
               {"type", "sudoku"},
               {"server", "127.0.0.1"},
               {"port", port},
               {"key", kKey}};
    listener.update(line.settings);
    listener.update(line.listener_only);
    proxy.update(line.settings);
    proxy.update(line.proxy_only);
    listeners.push_back(listener);
    proxies.push_back(proxy);
  }
  TempDir server_home("sudoku-e2e-server");
  CoreClient server(NEROVIK_CORE_PATH);
  ASSERT_TRUE(server.Connected());
  ASSERT_EQ(StartWithConfig(server, server_home.Path(), ServerConfig(listeners)), "");
  for (uint16_t port : ports)
    ASSERT_TRUE(WaitTcpListening(port));

  TempDir client_home("sudoku-e2e-client");
  CoreClient client(NEROVIK_CORE_PATH);
  ASSERT_TRUE(client.Connected());
  const uint16_t mixed = FreePort();
  ASSERT_EQ(StartWithConfig(client, client_home.Path(), LinesClientConfig(mixed, proxies)), "");
  ASSERT_TRUE(WaitTcpListening(mixed));
  // A pure downlink carries four or more wire bytes per byte: in the sanitizer build, on a busy
  // machine, 50 MB over it can take minutes.
  const std::string time_limit = std::to_string(std::max<size_t>(120, 6 * (size >> 20)));
  for (const Line& line : lines) {
    SCOPED_TRACE(line.name);
    EXPECT_EQ(
        client.Call("changeProxy", Json{{"group-name", "Lines"}, {"proxy-name", line.name}}.dump())
            .get<std::string>(),
        "");
    EXPECT_EQ(
        Shell("curl -s -m " + time_limit + " -x socks5h://127.0.0.1:" + std::to_string(mixed) +
              " " + nginx.Url("/big.bin") + " | " + reader + " | cut -c1-64"),
        want);
  }
  EXPECT_EQ(client.Call("stopListener"), true);
  EXPECT_EQ(server.Call("stopListener"), true);
}

TEST(SudokuE2E, CurlFetchesFourMegabytesOverEveryLine) {
  FetchOverLines(4u << 20, Lines());
}

// Minutes in the sanitizer build: only with the slow tests.
TEST(SudokuE2E, DISABLED_CurlFetchesFiftyMegabytesOverEveryLine) {
  FetchOverLines(50u << 20, Lines());
}

// A multiplexed download whose reader stops for 3 s: the stream's unread bytes outgrow what a
// session holds, the session waits for the reader instead of giving the stream up, and the
// whole file arrives. Slow in the sanitizer build: only with the slow tests.
TEST(SudokuE2E, DISABLED_MultiplexedDownloadSurvivesAStalledReader) {
  const auto multiplexed =
      std::find_if(std::begin(kCases), std::end(kCases), [](const Case& c) { return c.multiplex; });
  ASSERT_NE(multiplexed, std::end(kCases));
  FetchOverLines(64u << 20, {LineOf(*multiplexed)}, "(sleep 3; sha256sum)");
}

// dig through a UDP tunnel of the client core: the query travels as UDP over TCP in a Sudoku
// connection, raw or inside an HTTP tunnel, and dnsmasq's answer comes back.
TEST(SudokuE2E, DigReachesDnsmasqOverUdpOverTcp) {
  DnsmasqServer dnsmasq("sudoku.test", "192.0.2.7");
  ASSERT_TRUE(dnsmasq.Ready());
  const uint16_t dns_port = dnsmasq.Port();
  struct Carrier {
    const char* name;
    Json settings;  // shared by the listener and the proxy
  };
  const Carrier carriers[] = {
      {"raw", Json::object()},
      {"stream tunnel", Json{{"http-mask-mode", "stream"}}},
      {"ws tunnel", Json{{"http-mask-mode", "ws"}}},
  };
  for (const Carrier& carrier : carriers) {
    SCOPED_TRACE(carrier.name);
    const uint16_t port = FreePort(), dns_in = FreePort();
    TempDir server_home("sudoku-e2e-dns-server");
    CoreClient server(NEROVIK_CORE_PATH);
    ASSERT_TRUE(server.Connected());
    Json listener{{"name", "in"}, {"type", "sudoku"}, {"listen", "127.0.0.1"},
                  {"port", port}, {"key", kKey},      {"aead-method", "aes-128-gcm"}};
    listener.update(carrier.settings);
    ASSERT_EQ(StartWithConfig(server, server_home.Path(), ServerConfig(Json::array({listener}))),
              "");
    ASSERT_TRUE(WaitTcpListening(port));

    TempDir client_home("sudoku-e2e-dns-client");
    CoreClient client(NEROVIK_CORE_PATH);
    ASSERT_TRUE(client.Connected());
    Json proxy{{"name", "line"}, {"type", "sudoku"}, {"server", "127.0.0.1"},
               {"port", port},   {"key", kKey},      {"aead-method", "aes-128-gcm"}};
    proxy.update(carrier.settings);
    Json config = LinesClientConfig(FreePort(), Json::array({proxy}));
    config["listeners"] = Json::array({Json{{"name", "dns-in"},
                                            {"type", "tunnel"},
                                            {"listen", "127.0.0.1"},
                                            {"port", dns_in},
                                            {"network", Json::array({"udp"})},
                                            {"target", "127.0.0.1:" + std::to_string(dns_port)}}});
    ASSERT_EQ(StartWithConfig(client, client_home.Path(), config), "");
    EXPECT_EQ(DigA(dns_in, "sudoku.test"), "192.0.2.7\n");
    EXPECT_EQ(client.Call("stopListener"), true);
    EXPECT_EQ(server.Call("stopListener"), true);
  }
}

TEST(SudokuE2E, StrangersReachTheFallback) {
  TempDir dir("sudoku-e2e-fallback");
  dir.Write("index.html", "<html>an ordinary web site</html>\n");
  NginxServer nginx({.root = dir.Path()});
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();
  RecordingServer recorder;

  const uint16_t web_port = FreePort(), recorded_port = FreePort();
  Json listeners = Json::array({
      Json{{"name", "in-web"},
           {"type", "sudoku"},
           {"listen", "127.0.0.1"},
           {"port", web_port},
           {"key", kKey},
           {"fallback", " 127.0.0.1:" + std::to_string(nginx.Port()) + " "}},
      Json{{"name", "in-recorded"},
           {"type", "sudoku"},
           {"listen", "127.0.0.1"},
           {"port", recorded_port},
           {"key", kKey},
           {"disable-http-mask", true},
           {"fallback", "127.0.0.1:" + std::to_string(recorder.Port())}},
  });
  TempDir server_home("sudoku-e2e-fallback-server");
  CoreClient server(NEROVIK_CORE_PATH);
  ASSERT_TRUE(server.Connected());
  ASSERT_EQ(StartWithConfig(server, server_home.Path(), ServerConfig(listeners)), "");
  ASSERT_TRUE(WaitTcpListening(web_port));
  ASSERT_TRUE(WaitTcpListening(recorded_port));

  // A browser's GET is no request our client writes: the fallback answers at once.
  const std::string direct = Shell("curl -s -m 5 " + nginx.Url("/"));
  auto start = std::chrono::steady_clock::now();
  const std::string masked =
      Shell("curl -s -m 5 http://127.0.0.1:" + std::to_string(web_port) + "/");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(masked, direct);
  EXPECT_LT(took, std::chrono::seconds(1));

  // A client with a wrong key: the bytes the handshake took, then the rest, once and in order.
  std::mt19937 rng(7);
  std::string first(3000, '\0'), second(2000, '\0');
  for (char& c : first)
    c = static_cast<char>(rng());
  for (char& c : second)
    c = static_cast<char>(rng());
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(recorded_port);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(write(fd, first.data(), first.size()), ssize_t(first.size()));
  for (int i = 0; i < 100 && recorder.Total() < first.size(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(write(fd, second.data(), second.size()), ssize_t(second.size()));
  for (int i = 0; i < 100 && recorder.Total() < first.size() + second.size(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  close(fd);
  // The readiness probe's empty connection went to the fallback too; one connection carries
  // the client's bytes, all of them, once.
  size_t carrying = 0;
  for (const std::string& g : recorder.Got()) {
    if (g.empty()) continue;
    ++carrying;
    EXPECT_TRUE(g == first + second) << g.size();
  }
  EXPECT_EQ(carrying, 1u);
  EXPECT_EQ(server.Call("stopListener"), true);
}

}  // namespace
}  // namespace tarsel::bridge

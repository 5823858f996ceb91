// The real NerovikCore given the same configuration again and again, as the application does
// on every settings change: every port it opens (the port listeners, its own servers, the typed
// listeners, a tunnel and the controller's endpoints) answers after each apply.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/test_client.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/self_signed_certificate.h"
#include "support/temp_dir.h"

namespace tarsel::bridge {
namespace {

using nerovik::testing::FreePort;
using nerovik::testing::TempDir;
using nerovik::testing::WaitTcpListening;
using nerovik::testing::WriteSelfSignedCertificate;
using testing::CoreClient;
using testing::Json;
using testing::StartWithConfig;

// Sends `request` on a fresh connection to `fd`'s peer and reads until it closes.
std::string Exchange(int fd, const std::string& request) {
  std::string answer;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size()))
    return answer;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 2000) > 0) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  return answer;
}

// The controller's hello over TCP or a local socket.
std::string Hello(const sockaddr* addr, socklen_t len, int family) {
  const int fd = ::socket(family, SOCK_STREAM, 0);
  std::string answer;
  if (::connect(fd, addr, len) == 0)
    answer = Exchange(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  ::close(fd);
  return answer;
}

bool ControllerAnswers(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return Hello(reinterpret_cast<sockaddr*>(&addr), sizeof addr, AF_INET).find("\"tarsel\"") !=
         std::string::npos;
}

bool UnixControllerAnswers(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  return Hello(reinterpret_cast<sockaddr*>(&addr), sizeof addr, AF_UNIX).find("\"tarsel\"") !=
         std::string::npos;
}

// The controller is re-created on threads of its own after the apply has answered: it may be
// away for a moment, never for good.
bool Eventually(const std::function<bool()>& answers) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!answers()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class ReapplyE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteSelfSignedCertificate(home_);
    ASSERT_TRUE(core_.Connected());
  }

  // A port of its own for every kind of listener, and where the configuration names it.
  uint16_t Port(const std::string& what) {
    const uint16_t port = FreePort();
    tcp_ports_.emplace_back(what, port);
    return port;
  }

  Json Listener(const std::string& type, Json fields) {
    fields["name"] = type + "-in";
    fields["type"] = type;
    fields["listen"] = "127.0.0.1";
    fields["port"] = Port("listener " + type);
    return fields;
  }

  Json Config() {
    const auto at = [](uint16_t port) { return "127.0.0.1:" + std::to_string(port); };
    const Json users = Json::array({{{"username", "u"}, {"password", "p"}}});
    return Json{
        {"mode", "rule"},
        {"log-level", "info"},
        {"port", Port("port")},
        {"socks-port", Port("socks-port")},
        {"mixed-port", Port("mixed-port")},
        {"ss-config", "ss://aes-128-gcm:pw@" + at(Port("ss-config"))},
        {"vmess-config", "vmess://u:b831381d-6324-4d53-ad4f-8cda48b30811@" + at(Port("vmess"))},
        {"tunnels", Json::array({"tcp," + at(Port("tunnels")) + ",127.0.0.1:9"})},
        {"listeners",
         Json::array({Listener("socks", {}), Listener("http", {}), Listener("mixed", {}),
                      Listener("shadowsocks", {{"cipher", "aes-256-gcm"}, {"password", "pw"}}),
                      Listener("vmess", {{"users",
                                          {{{"username", "u"},
                                            {"uuid", "b831381d-6324-4d53-ad4f-8cda48b30811"}}}}}),
                      Listener("trojan", {{"users", users},
                                          {"certificate", home_.File("tls.crt")},
                                          {"private-key", home_.File("tls.key")}}),
                      Listener("tunnel", {{"network", {"tcp"}}, {"target", "127.0.0.1:9"}})})},
        {"external-controller", at(controller_)},
        {"external-controller-tls", at(Port("external-controller-tls"))},
        {"external-controller-unix", "controller.sock"},
        {"tls", {{"certificate", home_.File("tls.crt")}, {"private-key", home_.File("tls.key")}}},
        {"rule", Json::array({"MATCH,DIRECT"})},
    };
  }

  // Applies the same configuration `rounds` times; after each apply every port answers.
  void Reapply(int rounds) {
    const Json config = Config();
    ASSERT_EQ(StartWithConfig(core_, home_.Path(), config), "");
    const std::string payload = Json{{"config", config}}.dump();
    const std::string unix_path = home_.File("controller.sock");
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE("apply " + std::to_string(round));
      ASSERT_EQ(core_.Call("setupConfig", payload), "");
      for (const auto& [what, port] : tcp_ports_)
        ASSERT_TRUE(WaitTcpListening(port, std::chrono::seconds(5))) << what << " " << port;
      ASSERT_TRUE(Eventually([&] { return ControllerAnswers(controller_); }));
      ASSERT_TRUE(Eventually([&] { return UnixControllerAnswers(unix_path); }));
    }
  }

  TempDir home_{"reapply-home"};
  CoreClient core_{NEROVIK_CORE_PATH};
  uint16_t controller_ = FreePort();
  std::vector<std::pair<std::string, uint16_t>> tcp_ports_;
};

TEST_F(ReapplyE2E, EveryPortAnswersAfterEachOfTwentyApplies) {
  Reapply(20);
}

// A hundred rounds, for the rare interleavings: only with the slow tests.
TEST_F(ReapplyE2E, DISABLED_EveryPortAnswersAfterEachOfAHundredApplies) {
  Reapply(100);
}

}  // namespace
}  // namespace tarsel::bridge

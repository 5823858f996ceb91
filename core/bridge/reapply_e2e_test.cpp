// The real NerovikCore given its configuration again and again, as the application does on
// every settings change: every port it opens (the port listeners, its own servers, the typed
// listeners, a tunnel and the controller's endpoints) is served after each apply, whether the
// apply keeps the servers (the same configuration) or makes them anew on the same ports.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/test_client.h"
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

// The controller's hello over TCP or a local socket, asked with `secret`.
bool Hello(const sockaddr* addr, socklen_t len, int family, const std::string& secret) {
  const int fd = ::socket(family, SOCK_STREAM, 0);
  std::string answer;
  if (::connect(fd, addr, len) == 0)
    answer = Exchange(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + secret +
                              "\r\nConnection: close\r\n\r\n");
  ::close(fd);
  return answer.find("\"tarsel\"") != std::string::npos;
}

bool ControllerAnswers(uint16_t port, const std::string& secret) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return Hello(reinterpret_cast<sockaddr*>(&addr), sizeof addr, AF_INET, secret);
}

// The local socket never asks for the secret.
bool UnixControllerAnswers(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  return Hello(reinterpret_cast<sockaddr*>(&addr), sizeof addr, AF_UNIX, "");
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

// Whether something holds UDP port `port` on 127.0.0.1: a bind of our own without address
// reuse fails then.
bool UdpPortHeld(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool held = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0;
  ::close(fd);
  return held;
}

class ReapplyE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteSelfSignedCertificate(home_);
    ASSERT_TRUE(core_.Connected());
  }

  // The TCP port of `what`, the same in every configuration of the test.
  uint16_t Tcp(const std::string& what) {
    auto [at, made] = tcp_ports_.try_emplace(what, 0);
    if (made) at->second = FreePort();
    return at->second;
  }

  Json Listener(const std::string& type, Json fields) {
    fields["name"] = type + "-in";
    fields["type"] = type;
    fields["listen"] = "127.0.0.1";
    fields["port"] = Tcp("listener " + type);
    return fields;
  }

  // Every kind of listener on its port; `secret` is each one's password or id, so that two
  // secrets give the same ports with servers that must be made anew.
  Json Config(const std::string& secret) {
    const auto at = [](uint16_t port) { return "127.0.0.1:" + std::to_string(port); };
    const Json users = Json::array({{{"username", "u"}, {"password", secret}}});
    const Json tls = {{"certificate", home_.File("tls.crt")},
                      {"private-key", home_.File("tls.key")}};
    const std::string uuid = secret == "a" ? "b831381d-6324-4d53-ad4f-8cda48b30811"
                                           : "0e7d5c1e-9b7a-4d3f-8a51-6d3c2b1a0f91";
    Json hysteria2 = {{"name", "hy2-in"},
                      {"type", "hysteria2"},
                      {"listen", "127.0.0.1"},
                      {"port", hysteria2_},
                      {"users", {{"u", secret}}}};
    hysteria2.update(tls);
    Json tuic = {{"enable", true}, {"listen", at(tuic_)}, {"token", Json::array({secret})}};
    tuic.update(tls);
    Json trojan = Listener("trojan", {{"users", users}});
    trojan.update(tls);
    return Json{
        {"mode", "rule"},
        {"log-level", "info"},
        {"port", Tcp("port")},
        {"socks-port", Tcp("socks-port")},
        {"mixed-port", Tcp("mixed-port")},
        {"authentication", Json::array({"u:" + secret})},
        {"ss-config", "ss://aes-128-gcm:" + secret + "@" + at(Tcp("ss-config"))},
        {"vmess-config", "vmess://u:" + uuid + "@" + at(Tcp("vmess-config"))},
        {"tuic-server", tuic},
        {"tunnels", Json::array({"tcp," + at(Tcp("tunnels")) + ",127.0.0.1:9"})},
        {"listeners",
         Json::array({Listener("socks", {{"users", users}}), Listener("http", {{"users", users}}),
                      Listener("mixed", {{"users", users}}),
                      Listener("shadowsocks", {{"cipher", "aes-256-gcm"}, {"password", secret}}),
                      Listener("vmess", {{"users", {{{"username", "u"}, {"uuid", uuid}}}}}), trojan,
                      Listener("tunnel", {{"network", {"tcp"}}, {"target", "127.0.0.1:9"}}),
                      hysteria2})},
        {"external-controller", at(Tcp("external-controller"))},
        {"external-controller-tls", at(Tcp("external-controller-tls"))},
        {"external-controller-unix", "controller.sock"},
        {"secret", secret},
        {"tls", tls},
        {"rule", Json::array({"MATCH,DIRECT"})},
    };
  }

  // Applies the configurations of `secrets` in turn, `rounds` times; after each apply every
  // port answers (the controller's hello on its TCP and local endpoints) or is held (UDP).
  void Reapply(int rounds, const std::vector<std::string>& secrets) {
    std::vector<std::string> payloads;
    for (const std::string& secret : secrets)
      payloads.push_back(Json{{"config", Config(secret)}}.dump());
    ASSERT_EQ(StartWithConfig(core_, home_.Path(), Config(secrets.front())), "");
    const std::string unix_path = home_.File("controller.sock");
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE("apply " + std::to_string(round));
      ASSERT_EQ(core_.Call("setupConfig", payloads[round % payloads.size()]), "");
      for (const auto& [what, port] : tcp_ports_)
        ASSERT_TRUE(WaitTcpListening(port, std::chrono::seconds(5))) << what << " " << port;
      ASSERT_TRUE(UdpPortHeld(tuic_)) << "tuic-server";
      ASSERT_TRUE(UdpPortHeld(hysteria2_)) << "listener hysteria2";
      const std::string secret = secrets[round % secrets.size()];
      ASSERT_TRUE(
          Eventually([&] { return ControllerAnswers(Tcp("external-controller"), secret); }));
      ASSERT_TRUE(Eventually([&] { return UnixControllerAnswers(unix_path); }));
    }
  }

  TempDir home_{"reapply-home"};
  CoreClient core_{NEROVIK_CORE_PATH};
  std::map<std::string, uint16_t> tcp_ports_;
  uint16_t tuic_ = FreePort();
  uint16_t hysteria2_ = FreePort();
};

// Each apply makes every server anew on the same ports (the controller always is).
TEST_F(ReapplyE2E, EveryPortAnswersAfterEachOfTwentyAppliesOfChangedSecrets) {
  Reapply(20, {"a", "b"});
}

// The same configuration a hundred times, as the application re-applies it: only with the
// slow tests.
TEST_F(ReapplyE2E, DISABLED_EveryPortAnswersAfterEachOfAHundredAppliesOfTheSameConfiguration) {
  Reapply(100, {"a"});
}

}  // namespace
}  // namespace tarsel::bridge

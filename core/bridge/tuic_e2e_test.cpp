// TUIC version 5 between two real NerovikCore programs: one serves a "tuic" listener, the
// other has a "tuic" proxy behind its mixed port; curl reaches nginx through both, with UDP
// relayed as datagrams ("native") and on unidirectional streams ("quic").
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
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
using nerovik::testing::Shell;
using nerovik::testing::TempDir;
using nerovik::testing::WaitTcpListening;
using testing::CoreClient;
using testing::Json;

const char* const kTuicE2EUuid = "8d3b1a52-6f0e-4c47-9a5e-2f1f7c0c2b11";

// A UDP server on loopback that answers every datagram with `answer_size` bytes, as a DNS
// server with a large TXT answer would.
class BigAnswerServer {
 public:
  explicit BigAnswerServer(size_t answer_size) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, answer_size] {
      std::vector<uint8_t> buf(2048);
      const std::vector<uint8_t> answer(answer_size, 'A');
      for (;;) {
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        const ssize_t n =
            recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n <= 0) return;
        sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), from_len);
      }
    });
  }
  ~BigAnswerServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// One datagram to 127.0.0.1:`target_port` through a SOCKS5 UDP association on `socks_port`;
// returns the size of the answer's payload, or -1.
int SocksUdpRoundTrip(uint16_t socks_port, uint16_t target_port) {
  const int tcp = socket(AF_INET, SOCK_STREAM, 0);
  const int udp = socket(AF_INET, SOCK_DGRAM, 0);
  timeval timeout{10, 0};
  setsockopt(tcp, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in proxy{};
  proxy.sin_family = AF_INET;
  proxy.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  proxy.sin_port = htons(socks_port);
  int result = -1;
  uint8_t reply[10];
  const uint8_t hello[] = {5, 1, 0};
  const uint8_t associate[] = {5, 3, 0, 1, 0, 0, 0, 0, 0, 0};
  if (connect(tcp, reinterpret_cast<sockaddr*>(&proxy), sizeof proxy) == 0 &&
      write(tcp, hello, sizeof hello) == 3 && read(tcp, reply, 2) == 2 &&
      write(tcp, associate, sizeof associate) == 10 && read(tcp, reply, 10) == 10 &&
      reply[1] == 0) {
    sockaddr_in relay{};
    relay.sin_family = AF_INET;
    std::memcpy(&relay.sin_addr, reply + 4, 4);
    std::memcpy(&relay.sin_port, reply + 8, 2);
    std::vector<uint8_t> datagram = {
        0, 0, 0, 1, 127, 0, 0, 1, uint8_t(target_port >> 8), uint8_t(target_port)};
    datagram.insert(datagram.end(), {'q', 'u', 'e', 'r', 'y'});
    sendto(udp, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&relay),
           sizeof relay);
    std::vector<uint8_t> in(65536);
    const ssize_t n = recv(udp, in.data(), in.size(), 0);
    if (n >= 10) result = static_cast<int>(n - 10);
  }
  close(udp);
  close(tcp);
  return result;
}

class TuicE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    web_.Write("big.bin", std::string(1 << 20, 'x'));
    ASSERT_TRUE(nginx_.Ready()) << nginx_.ErrorLog();
    ASSERT_TRUE(server_.Connected()) << "the server core did not connect";
    ASSERT_TRUE(client_.Connected()) << "the client core did not connect";
    ASSERT_EQ(server_.Call("initDrayl", Json{{"home-dir", server_home_.Path()}}.dump()), true);
    ASSERT_EQ(client_.Call("initDrayl", Json{{"home-dir", client_home_.Path()}}.dump()), true);
  }

  std::string ApplyConfig(CoreClient& core, const Json& config) {
    return core.Call("setupConfig", Json{{"config", config}}.dump()).get<std::string>();
  }

  Json ServerConfig(uint16_t tuic_port) const {
    return Json{
        {"mode", "rule"},
        {"log-level", "info"},
        {"listeners", Json::array({Json{{"name", "tuic-in"},
                                        {"type", "tuic"},
                                        {"listen", "127.0.0.1"},
                                        {"port", tuic_port},
                                        {"certificate", ""},
                                        {"private-key", ""},
                                        {"users", Json{{kTuicE2EUuid, "secret"}}}}})},
        {"rule", Json::array({"MATCH,DIRECT"})},
    };
  }

  Json ClientConfig(uint16_t mixed_port, uint16_t tuic_port, const std::string& relay_mode) const {
    return Json{
        {"mixed-port", mixed_port},
        {"mode", "rule"},
        {"log-level", "info"},
        {"proxies", Json::array({Json{{"name", "tuic"},
                                      {"type", "tuic"},
                                      {"server", "127.0.0.1"},
                                      {"port", tuic_port},
                                      {"uuid", kTuicE2EUuid},
                                      {"password", "secret"},
                                      {"skip-cert-verify", true},
                                      {"udp-relay-mode", relay_mode}}})},
        {"rule", Json::array({"MATCH,tuic"})},
    };
  }

  TempDir web_{"tuic-e2e-web"};
  NginxServer nginx_{
      {.root = web_.Path(), .locations = "location = /who { return 200 \"$remote_addr\\n\"; }"}};
  TempDir server_home_{"tuic-e2e-server"};
  TempDir client_home_{"tuic-e2e-client"};
  CoreClient server_{NEROVIK_CORE_PATH};
  CoreClient client_{NEROVIK_CORE_PATH};
};

// Native and quic relay modes, and "reduce-rtt" (the dial asks for early data; this QUIC sends
// none yet, so it must still complete the handshake and carry the stream).
TEST_F(TuicE2E, CurlReachesNginxThroughTuic) {
  const uint16_t tuic_port = FreePort();
  ASSERT_EQ(ApplyConfig(server_, ServerConfig(tuic_port)), "");
  ASSERT_EQ(server_.Call("startListener"), true);
  struct Case {
    std::string mode;
    bool reduce_rtt;
  };
  for (const Case& c : {Case{"native", false}, Case{"quic", false}, Case{"native", true}}) {
    const std::string name = c.mode + (c.reduce_rtt ? " reduce-rtt" : "");
    const uint16_t mixed = FreePort();
    Json client = ClientConfig(mixed, tuic_port, c.mode);
    client["proxies"][0]["reduce-rtt"] = c.reduce_rtt;
    ASSERT_EQ(ApplyConfig(client_, client), "") << name;
    ASSERT_EQ(client_.Call("startListener"), true) << name;
    ASSERT_TRUE(WaitTcpListening(mixed)) << name;
    const std::string proxy = "127.0.0.1:" + std::to_string(mixed);
    EXPECT_EQ(Shell("curl -s -m 10 -x http://" + proxy + " " + nginx_.Url("/who")), "127.0.0.1\n")
        << name;
    EXPECT_EQ(Shell("curl -s -m 20 -o /dev/null -w '%{size_download}' --socks5-hostname " + proxy +
                    " " + nginx_.Url("/big.bin")),
              std::to_string(1 << 20))
        << name;
    EXPECT_EQ(client_.Call("stopListener"), true) << name;
  }
}

// Version 4 on the same port as version 5: the listener takes a token next to its users; the
// client's "token" makes it speak version 4 (with and without fast open), and a UDP answer
// that fits one datagram crosses in both relay modes.
TEST_F(TuicE2E, Version4SharesThePortWithVersion5) {
  BigAnswerServer dns(500);
  const uint16_t tuic_port = FreePort();
  Json server = ServerConfig(tuic_port);
  server["listeners"][0]["token"] = Json::array({"v4 secret"});
  ASSERT_EQ(ApplyConfig(server_, server), "");
  ASSERT_EQ(server_.Call("startListener"), true);
  struct Case {
    std::string mode;
    bool fast_open;
  };
  for (const Case& c : {Case{"native", false}, Case{"quic", true}}) {
    const uint16_t mixed = FreePort();
    Json client = ClientConfig(mixed, tuic_port, c.mode);
    client["proxies"][0].erase("uuid");
    client["proxies"][0].erase("password");
    client["proxies"][0]["token"] = "v4 secret";
    client["proxies"][0]["fast-open"] = c.fast_open;
    ASSERT_EQ(ApplyConfig(client_, client), "") << c.mode;
    ASSERT_EQ(client_.Call("startListener"), true) << c.mode;
    ASSERT_TRUE(WaitTcpListening(mixed)) << c.mode;
    const std::string proxy = "127.0.0.1:" + std::to_string(mixed);
    EXPECT_EQ(Shell("curl -s -m 10 -x http://" + proxy + " " + nginx_.Url("/who")), "127.0.0.1\n")
        << c.mode;
    EXPECT_EQ(Shell("curl -s -m 20 -o /dev/null -w '%{size_download}' --socks5-hostname " + proxy +
                    " " + nginx_.Url("/big.bin")),
              std::to_string(1 << 20))
        << c.mode;
    EXPECT_EQ(SocksUdpRoundTrip(mixed, dns.Port()), 500) << c.mode;
    EXPECT_EQ(client_.Call("stopListener"), true) << c.mode;
  }
}

// A 3,000-byte answer crosses as fragments of at most 1,168 bytes and arrives whole; carried
// as UDP over one stream (both codec versions) it arrives whole too.
TEST_F(TuicE2E, LargeUdpAnswersCrossInBothRelayModes) {
  BigAnswerServer dns(3000);
  const uint16_t tuic_port = FreePort();
  ASSERT_EQ(ApplyConfig(server_, ServerConfig(tuic_port)), "");
  ASSERT_EQ(server_.Call("startListener"), true);
  struct Case {
    std::string mode;
    int over_stream;  // 0: the relay mode's own UDP
  };
  for (const Case& c : {Case{"native", 0}, Case{"quic", 0}, Case{"native", 1}, Case{"native", 2}}) {
    const std::string name = c.mode + " over stream " + std::to_string(c.over_stream);
    const uint16_t mixed = FreePort();
    Json client = ClientConfig(mixed, tuic_port, c.mode);
    if (c.over_stream) {
      client["proxies"][0]["udp-over-stream"] = true;
      client["proxies"][0]["udp-over-stream-version"] = c.over_stream;
    }
    ASSERT_EQ(ApplyConfig(client_, client), "") << name;
    ASSERT_EQ(client_.Call("startListener"), true) << name;
    ASSERT_TRUE(WaitTcpListening(mixed)) << name;
    EXPECT_EQ(SocksUdpRoundTrip(mixed, dns.Port()), 3000) << name;
    EXPECT_EQ(client_.Call("stopListener"), true) << name;
  }
}

// A client the listener does not know gets nothing through, whatever it got wrong, and the
// listener goes on serving the right one.
TEST_F(TuicE2E, UnknownUsersAndWrongPasswordsGetNothingThrough) {
  const uint16_t tuic_port = FreePort();
  ASSERT_EQ(ApplyConfig(server_, ServerConfig(tuic_port)), "");
  ASSERT_EQ(server_.Call("startListener"), true);
  struct Case {
    std::string name, uuid, password, want;
  };
  const Case cases[] = {
      {"wrong password", kTuicE2EUuid, "guess", "502"},
      {"unknown user", "0f0e0d0c-0b0a-0908-0706-050403020100", "secret", "502"},
      {"the right one", kTuicE2EUuid, "secret", "200"},
  };
  for (const Case& c : cases) {
    const uint16_t mixed = FreePort();
    Json client = ClientConfig(mixed, tuic_port, "native");
    client["proxies"][0]["uuid"] = c.uuid;
    client["proxies"][0]["password"] = c.password;
    ASSERT_EQ(ApplyConfig(client_, client), "") << c.name;
    ASSERT_EQ(client_.Call("startListener"), true) << c.name;
    ASSERT_TRUE(WaitTcpListening(mixed)) << c.name;
    const std::string proxy = "127.0.0.1:" + std::to_string(mixed);
    EXPECT_EQ(Shell("curl -s -m 5 -o /dev/null -w '%{http_code}' -x http://" + proxy + " " +
                    nginx_.Url("/who")),
              c.want)
        << c.name;
    EXPECT_EQ(client_.Call("stopListener"), true) << c.name;
  }
}

}  // namespace
}  // namespace tarsel::bridge

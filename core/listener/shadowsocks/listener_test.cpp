// What a Shadowsocks listener refuses to start with, and what it opens when it starts.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <functional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "component/listen/inbound_connections.h"
#include "listener/shadowsocks/listener.h"
#include "listener/sockets/fake_tunnel_for_test.h"

namespace tarsel::listener::shadowsocks {
namespace {

namespace asio = boost::asio;

// The io_context runs on its own thread, so a listener's asynchronous work goes on while the test
// body blocks in calls such as poll. A fresh context, thread and tunnel are built for each test.
class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    thread_ = std::thread([this] { ioc_.run(); });
  }
  void TearDown() override {
    // stop() makes run() return even while handlers are still pending, and join() has to come
    // after it or it could wait forever. The join is also required because destroying a joinable
    // std::thread ends the process.
    work_.reset();
    ioc_.stop();
    thread_.join();
  }

  // Takes the settings by value, so the caller's copy stays as it was. An empty password becomes
  // "secret", which lets tests leave it out, while a password set by a case is kept.
  Result<std::shared_ptr<Listener>> Start(config::ShadowsocksServer c) {
    c.Enable = true;
    if (c.Password.empty()) c.Password = "secret";
    return Listener::New({ioc_.get_executor(), component::listen::NewListenConfig(), tunnel_, {}},
                         std::move(c));
  }

  // Declared first and so destroyed last, after the work guard and the fixture's reference to the
  // tunnel.
  asio::io_context ioc_;
  // Without this guard run() would return as soon as it found nothing to do, possibly before a
  // test had started its listener.
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(ioc_);
  std::thread thread_;
  // Shared with the listener, so a test can look afterwards at what reached it.
  std::shared_ptr<testing::FakeTunnel> tunnel_ = std::make_shared<testing::FakeTunnel>();
};

// Leaves the password empty for Start to fill in. Callers mostly pass port 0, which lets the
// system pick a free port, so tests do not collide.
config::ShadowsocksServer Settings(const std::string& listen, const std::string& cipher,
                                   bool udp = false) {
  config::ShadowsocksServer c;
  c.Listen = listen;
  c.Cipher = cipher;
  c.Udp = udp;
  return c;
}

TEST_F(ListenerTest, RefusesWhatItCannotServeSafely) {
  using Tweak = std::function<void(config::ShadowsocksServer&)>;
  struct Case {
    const char* listen;
    const char* cipher;
    Tweak tweak;
    const char* error;  // null: the system's listen error
  };
  // A real function that does nothing, since calling an empty std::function would throw.
  const Tweak none = [](config::ShadowsocksServer&) {};
  const Case cases[] = {
      {"127.0.0.1:0", "aez-384", none, "unknown method: aez-384"},
      {"127.0.0.1:0", "2022-blake3-aes-128-gcm",
       [](auto& c) {
         // The first key has the 16 bytes this cipher needs and the second has 32, so the expected
         // error shows that later keys in a list are measured too.
         c.Password = "AAECAwQFBgcICQoLDA0ODw==:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
       },
       "bad key: 2022-blake3-aes-128-gcm needs keys of 16 bytes, got 32"},
      {"127.0.0.1:0", "2022-blake3-chacha20-poly1305",
       [](auto& c) {
         // Both keys are the same, so the refusal can only be about there being a list, not about
         // one odd key.
         c.Password =
             "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=:"
             "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
       },
       "bad key: 2022-blake3-chacha20-poly1305 takes one key, not a list"},
      {"127.0.0.1:0", "2022-blake3-chacha20-poly1305", [](auto& c) { c.Password = "#AAAAAAA"; },
       "bad key: illegal base64 data at input byte 0"},
      {"127.0.0.1:0", "rabbit128-poly1305", none, "unknown method: rabbit128-poly1305"},
      {"127.0.0.1:0", "NONE", none, "cipher not supported"},
      {"127.0.0.1:0", "", none, "cipher not supported"},
      {"0.0.0.0:0", "none", none,
       "cipher none does not encrypt: listen on loopback only, not 0.0.0.0:0"},
      {"127.0.0.1:0,192.0.2.1:0", "dummy", none,
       "cipher dummy does not encrypt: listen on loopback only, not 192.0.2.1:0"},
      {"127.0.0.1:0", "aes-128-gcm",
       [](auto& c) {
         c.ShadowTLS.Enable = true;
         c.JLSConfig.Enable = true;
       },
       "security modes are mutually exclusive: shadow-tls, jls"},
      {"127.0.0.1:0", "aes-128-gcm", [](auto& c) { c.ResTLS.Enable = true; },
       "res-tls is not supported by this build"},
      {"127.0.0.1:0", "aes-128-gcm",
       [](auto& c) {
         c.SimpleObfs.Enable = true;
         c.SimpleObfs.Mode = "HTTP";
       },
       "unsupported simple obfs mode: HTTP"},
      // kcptun's UDP socket fails to open like any other.
      {"127.0.0.1:99999", "aes-128-gcm", [](auto& c) { c.KcpTun.Enable = true; }, nullptr},
      {"127.0.0.1:99999", "aes-128-gcm", none, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.listen) + " " + c.cipher);
    auto settings = Settings(c.listen, c.cipher);
    c.tweak(settings);
    auto l = Start(settings);
    // Stops the test before error() is read from a result that holds a listener.
    ASSERT_FALSE(l);
    if (c.error) {
      // Port 99999 is above the 65535 limit. The wording of that failure comes from the system, so
      // those rows only check that starting fails.
      EXPECT_EQ(l.error().text(), c.error);
    }
  }
}

TEST_F(ListenerTest, PlainMethodsStartOnLoopbackOnly) {
  for (const char* listen : {"127.0.0.1:0", "[::1]:0,127.0.0.2:0"}) {
    // "DUMMY" is accepted in upper case, whereas "NONE" is refused as unsupported in the test
    // above.
    for (const char* cipher : {"none", "dummy", "DUMMY"}) {
      auto l = Start(Settings(listen, cipher));
      EXPECT_TRUE(l) << listen << " " << cipher << ": " << (l ? "" : l.error().text());
    }
  }
}

TEST_F(ListenerTest, KcpTunServesOnUdpSocketsOnly) {
  auto settings = Settings("127.0.0.1:0,127.0.0.2:0", "aes-128-gcm");
  settings.KcpTun.Enable = true;
  auto l = Start(settings);
  ASSERT_TRUE(l) << l.error().text();
  const auto addrs = (*l)->AddrList();
  // Two addresses give two sockets. A stream socket opened beside each would make four.
  ASSERT_EQ(addrs.size(), 2u);
  for (const auto& a : addrs)
    EXPECT_EQ(a.Network(), "udp") << a.String();
  // The settings keep UDP off as given.
  EXPECT_NE((*l)->Config().find(R"("Udp":false)"), std::string::npos) << (*l)->Config();
  (*l)->Close();
}

TEST_F(ListenerTest, OpensStreamSocketsFirstThenDatagramSocketsInListenOrder) {
  auto l = Start(Settings("127.0.0.1:0,127.0.0.2:0", "aes-256-gcm", true));
  ASSERT_TRUE(l) << l.error().text();
  const auto addrs = (*l)->AddrList();
  ASSERT_EQ(addrs.size(), 4u);
  // Sockets are grouped by network and not by address: index 1 is TCP on the second address, index
  // 2 is UDP on the first.
  const std::pair<const char*, const char*> want[] = {
      {"tcp", "127.0.0.1"}, {"tcp", "127.0.0.2"}, {"udp", "127.0.0.1"}, {"udp", "127.0.0.2"}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(addrs[i].Network(), want[i].first) << i;
    EXPECT_EQ(addrs[i].IP().to_string(), want[i].second) << i;
  }
  EXPECT_FALSE((*l)->Close());

  // UDP is off by default in Settings, so one address opens one socket.
  auto tcp_only = Start(Settings("127.0.0.1:0", "aes-256-gcm"));
  ASSERT_TRUE(tcp_only);
  EXPECT_EQ((*tcp_only)->AddrList().size(), 1u);
}

// A client must send the target address within the handshake time-out: one that sends
// nothing, or only part of a request, loses its connection instead of holding a descriptor.
TEST_F(ListenerTest, ClosesClientsThatDoNotSendTheirTargetInTime) {
  // The time-out is set by a free function and not per listener, so it is put back at the end for
  // later tests. At 300 ms it stays far below the five-second limit checked in the loop.
  component::listen::SetHandshakeTimeout(std::chrono::milliseconds(300));
  auto l = Start(Settings("127.0.0.1:0", "aes-128-gcm"));
  ASSERT_TRUE(l) << l.error().text();
  const auto server = (*l)->AddrList()[0];
  for (size_t sent : {0, 20}) {
    // This context is never run: connect is synchronous and the rest uses the raw descriptor.
    asio::io_context client;
    asio::ip::tcp::socket s(client);
    s.connect({server.IP(), server.Port()});
    const auto start = std::chrono::steady_clock::now();
    // Waits ten seconds at most: a server that never closes fails the test, not hangs it.
    pollfd wait{.fd = s.native_handle(), .events = POLLIN, .revents = 0};
    // poll also reports a closed connection as readable and returns 1, while 0 would mean the ten
    // seconds ran out.
    ASSERT_EQ(::poll(&wait, 1, 10000), 1) << sent << ": still open";
    uint8_t byte = 0;
    const ssize_t got = ::recv(s.native_handle(), &byte, 1, 0);
    // Zero is an orderly close and ECONNRESET an abrupt one. Either will do, but a byte of data
    // from the server fails the test.
    EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET)) << sent;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << sent;
  }
  component::listen::SetHandshakeTimeout(component::listen::kHandshakeTimeout);
  // No target was ever received, so no connection may have been handed to the tunnel.
  EXPECT_TRUE(tunnel_->Tcp().empty());
}

}  // namespace
}  // namespace tarsel::listener::shadowsocks

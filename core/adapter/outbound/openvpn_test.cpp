// Construction of the OpenVPN outbound: the checks on its own keys, and what it reports
// before any network use.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <functional>
#include <thread>

#include "adapter/outbound/openvpn.h"

namespace tarsel::adapter::outbound {
namespace {

// A CA text that parses is not needed before the first dial: Prepare only wants one.
OpenVPNOption Minimal() {
  OpenVPNOption o;
  o.Name = "ovpn";
  o.Server = "127.0.0.1";
  o.Port = 1194;
  o.CA = "-----BEGIN CERTIFICATE-----\nMA==\n-----END CERTIFICATE-----\n";
  o.Username = "user";
  return o;
}

// A UDP "server" on loopback that takes the hard reset and never answers, so a bring-up
// stays in its handshake until something ends it.
struct SilentServer {
  boost::asio::io_context ioc;
  boost::asio::ip::udp::socket socket{ioc, {boost::asio::ip::make_address("127.0.0.1"), 0}};
  int Port() const { return socket.local_endpoint().port(); }
};

// Close while the first dial is bringing the tunnel up: the dial ends with the cancellation,
// nothing came up, and the adapter stays closed for the next dial.
void CloseDuringBringUp(OpenVPN& adapter) {
  boost::asio::io_context ioc;
  auto metadata = std::make_shared<constant::Metadata>();
  metadata->DstIP = boost::asio::ip::make_address("10.8.0.1");
  metadata->DstPort = 80;
  std::vector<Result<constant::ConnPtr>> dialed;
  std::atomic<int> finished{0};
  boost::asio::co_spawn(
      ioc,
      [&]() -> common::net::conn::Task<void> {
        for (int i = 0; i < 2; ++i) {
          auto r = co_await adapter.DialContext(context::Context::Background(), metadata);
          dialed.push_back(std::move(r));
          ++finished;
        }
      },
      boost::asio::detached);
  std::thread loop([&] { ioc.run(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(finished.load(), 0);
  adapter.Close();
  loop.join();
  ASSERT_EQ(dialed.size(), 2u);
  for (const auto& r : dialed) {
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), context::cancel::kCanceled)) << r.error().text();
  }
  EXPECT_EQ(adapter.BringUps(), 0);
}

TEST(OpenVPNOptionTest, EdgeCasesOfConstruction) {
  SilentServer silent;
  struct Row {
    const char* name;
    std::function<void(OpenVPNOption&)> change;
    const char* want_error;  // "" when the adapter is made
    // What the made adapter must do next, when more than report its defaults.
    std::function<void(OpenVPN&)> then = nullptr;
  };
  const Row rows[] = {
      {"defaults", [](OpenVPNOption&) {}, ""},
      {"handshake-timeout -1", [](OpenVPNOption& o) { o.HandshakeTimeout = -1; },
       "openvpn handshake timeout must be non-negative"},
      {"tran-window -1", [](OpenVPNOption& o) { o.TranWindow = -1; },
       "openvpn tran-window must be non-negative"},
      {"tran-window 0", [](OpenVPNOption& o) { o.TranWindow = 0; }, ""},
      {"tran-window 9223372036", [](OpenVPNOption& o) { o.TranWindow = 9223372036; }, ""},
      {"tran-window 9223372037", [](OpenVPNOption& o) { o.TranWindow = 9223372037; },
       "openvpn tran-window is too large"},
      {"mtu 0", [](OpenVPNOption& o) { o.MTU = 0; }, ""},
      {"udp false", [](OpenVPNOption& o) { o.UDP = false; }, ""},
      {"unknown ip-stack mode", [](OpenVPNOption& o) { o.IPStack.Mode = "nope"; }, "nope"},
      {"port 0", [](OpenVPNOption& o) { o.Port = 0; }, "port"},
      {"Close during a bring-up", [&](OpenVPNOption& o) { o.Port = silent.Port(); }, "",
       CloseDuringBringUp},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OpenVPNOption o = Minimal();
    row.change(o);
    auto made = NewOpenVPN(o);
    if (*row.want_error) {
      ASSERT_FALSE(made);
      EXPECT_NE(made.error().text().find(row.want_error), std::string::npos) << made.error().text();
      continue;
    }
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_TRUE((*made)->SupportUDP());
    EXPECT_EQ((*made)->Addr(), "127.0.0.1:" + std::to_string(o.Port));
    EXPECT_EQ((*made)->BringUps(), 0);
    if (row.then) row.then(**made);
    (*made)->Close();
  }
}

// Close before any use: every later use fails at once with the ended context's error.
TEST(OpenVPNOptionTest, ClosedAdapterBringsNothingUp) {
  auto made = NewOpenVPN(Minimal());
  ASSERT_TRUE(made);
  (*made)->Close();
  boost::asio::io_context ioc;
  auto metadata = std::make_shared<constant::Metadata>();
  metadata->DstIP = boost::asio::ip::make_address("10.8.0.1");
  metadata->DstPort = 80;
  std::optional<Result<constant::ConnPtr>> dialed;
  boost::asio::co_spawn(
      ioc,
      [&]() -> common::net::conn::Task<void> {
        auto r = co_await (*made)->DialContext(context::Context::Background(), metadata);
        dialed = std::move(r);
      },
      boost::asio::detached);
  ioc.run();
  ASSERT_TRUE(dialed);
  ASSERT_FALSE(*dialed);
  EXPECT_TRUE(Is(dialed->error(), context::cancel::kCanceled)) << dialed->error().text();
  EXPECT_EQ((*made)->BringUps(), 0);
}

}  // namespace
}  // namespace tarsel::adapter::outbound

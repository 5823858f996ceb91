// The "snell" entry of the "listeners" section: the entry's server started by the manager,
// reached by the Snell outbound adapter, and the settings it refuses.
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "adapter/outbound/register.h"
#include "adapter/parser.h"
#include "common/net/conn/run_for_test.h"
#include "context/cancel/context.h"
#include "listener/listener.h"
#include "listener/manager_fixture_for_test.h"
#include "listener/parse.h"
#include "listener/sockets/fake_tunnel_for_test.h"
#include "support/echo_server.h"
#include "support/ports.h"
#include "transport/shadowsocks/crypto/read_full.h"
#include "tunnel/fakes_for_test.h"

namespace tarsel::listener {
namespace {

namespace asio = boost::asio;
namespace conn = common::net::conn;
using nerovik::testing::FreePort;

class SnellEntryManagerTest : public testing::EntryManagerTest {
 protected:
  void Start(const std::string& name, const std::string& yaml) {
    auto v = common::structure::FromYAML(yaml);
    ASSERT_TRUE(v) << v.error().text();
    auto parsed = ParseListener(*v);
    ASSERT_TRUE(parsed) << parsed.error().text();
    wanted_[name] = *parsed;
    manager_.PatchInboundListeners(wanted_, tunnel_, true);
  }
  InboundListeners wanted_;
};

conn::Task<std::string> SnellEntryEcho(std::shared_ptr<adapter::Proxy> p, uint16_t echo) {
  auto metadata = std::make_shared<constant::Metadata>();
  metadata->NetWork = constant::TCP;
  metadata->Host = "localhost";
  metadata->DstPort = echo;
  auto c = co_await p->DialContext(context::Context::Background(), metadata);
  if (!c) co_return c.error().text();
  (*c)->SetDeadline(conn::Clock::now() + std::chrono::seconds(10));
  const std::vector<uint8_t> ping = {'p', 'i', 'n', 'g'};
  co_await (*c)->Write(ping);
  std::vector<uint8_t> got(4);
  auto r = co_await transport::shadowsocks::crypto::ReadFull(**c, got);
  (*c)->Close();
  if (r.err) co_return r.err.text();
  co_return std::string(got.begin(), got.end());
}

TEST_F(SnellEntryManagerTest, ServesEachVersionBehindSimpleObfs) {
  nerovik::testing::EchoServer echo;
  struct Case {
    std::string server;  // extra keys of the listener entry
    std::string client;  // extra keys of the proxy entry
  };
  const Case cases[] = {
      {"", ", version: 4"},
      {", version: 1", ", version: 1"},
      {", version: 2", ", version: 2"},
      {", version: 3, obfs-opts: {mode: http}", ", version: 3, obfs-opts: {mode: http}"},
      {", version: 5, obfs-opts: {mode: tls}", ", version: 5, obfs-opts: {mode: tls}"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    const std::string name = "snell-" + std::to_string(n++);
    const int port = FreePort();
    Start(name, "{name: " + name + ", type: snell, listen: 127.0.0.1, psk: entry-psk, port: " +
                    std::to_string(port) + c.server + "}");
    ASSERT_TRUE(
        Logged("Snell[" + name + "] proxy listening at: 127.0.0.1:" + std::to_string(port)));
    adapter::outbound::RegisterProxyTypes();
    auto entry = common::structure::FromYAML(
        "{name: out, type: snell, server: 127.0.0.1, psk: entry-psk, port: " +
        std::to_string(port) + c.client + "}");
    ASSERT_TRUE(entry);
    auto proxy = adapter::ParseProxy(*entry);
    ASSERT_TRUE(proxy) << proxy.error().text();
    asio::io_context client;
    EXPECT_EQ(conn::RunTask(client, SnellEntryEcho(*proxy, echo.Port())), "ping");
    const auto tcp = tunnel_->Tcp();
    ASSERT_FALSE(tcp.empty());
    EXPECT_EQ(tcp.back().Type, constant::SNELL);
    EXPECT_EQ(tcp.back().InName, name);
    EXPECT_EQ(tcp.back().Host, "localhost");
  }
}

TEST_F(SnellEntryManagerTest, RefusesSettingsItCannotServe) {
  struct Case {
    std::string keys;
    std::string want;
  };
  const Case cases[] = {
      {", psk: k, version: 6", "snell inbound version 6 is not supported"},
      {", psk: k, version: -1", "snell inbound version -1 is not supported"},
      {", psk: ''", "snell inbound requires psk"},
      {", psk: k, obfs-opts: {mode: websocket}", "snell inbound obfs mode error: websocket"},
      {", psk: k, shadow-tls: {enable: true}, jls-config: {enable: true}",
       "security modes are mutually exclusive: shadow-tls, jls"},
      {", psk: k, res-tls: {enable: true}", "res-tls is not supported by this build"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    const std::string name = "bad-" + std::to_string(n++);
    Start(name, "{name: " + name + ", type: snell, listen: 127.0.0.1, port: " +
                    std::to_string(FreePort()) + c.keys + "}");
    EXPECT_TRUE(Logged("Listener " + name + " listen err: " + c.want));
    EXPECT_EQ(manager_.RunningInboundListeners().count(name), 0u);
  }
}

}  // namespace
}  // namespace tarsel::listener

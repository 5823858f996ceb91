// The "trojan" entry of the "listeners" section: decoding, and the entry's server started by
// the manager, with the user's name on the connection and the refusal of a server with no
// security at all.
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "common/net/conn/tcp_conn.h"
#include "listener/listener.h"
#include "listener/manager_fixture_for_test.h"
#include "listener/parse.h"
#include "listener/sockets/fake_tunnel_for_test.h"
#include "support/echo_server.h"
#include "support/ports.h"
#include "transport/socks5/addr.h"
#include "transport/trojan/header.h"
#include "transport/trojan/key.h"
#include "tunnel/fakes_for_test.h"

namespace tarsel::listener {
namespace {

namespace asio = boost::asio;
namespace conn = common::net::conn;
using nerovik::testing::FreePort;

Result<std::shared_ptr<constant::InboundListener>> ParseTrojanYAML(const std::string& yaml) {
  auto v = common::structure::FromYAML(yaml);
  EXPECT_TRUE(v) << v.error().text();
  return ParseListener(*v);
}

TEST(TrojanEntry, UsersAndTheirPasswordsAreRequired) {
  struct Case {
    std::string yaml;
    std::string want;  // empty: decodes
  };
  const Case cases[] = {
      {"{name: t, type: trojan, port: 1}", "'' has unset fields: users"},
      {"{name: t, type: trojan, port: 1, users: [{username: a}]}", "*"},
      {"{name: t, type: trojan, port: 1, users: [{password: p}]}", ""},
      {"{name: t, type: trojan, port: 1, users: [{username: a, password: p}], ws-path: /x, "
       "ss-option: {enabled: true, password: q}, allow-insecure: true}",
       ""},
  };
  for (const Case& c : cases) {
    auto parsed = ParseTrojanYAML(c.yaml);
    if (c.want.empty()) {
      EXPECT_TRUE(parsed) << c.yaml << ": " << (parsed ? "" : parsed.error().text());
    } else {
      ASSERT_FALSE(parsed) << c.yaml;
      if (c.want != "*") {
        EXPECT_EQ(parsed.error().text(), c.want);
      }
    }
  }
}

class TrojanEntryManagerTest : public testing::EntryManagerTest {};

// A Trojan stream in the clear (the entry allows it) to the echo; what comes back.
conn::Task<std::string> Ping(uint16_t server, uint16_t echo) {
  auto raw = co_await conn::DialTcp({asio::ip::address_v4::loopback(), server});
  if (!raw) co_return raw.error().text();
  (*raw)->SetDeadline(conn::Clock::now() + std::chrono::seconds(10));
  const auto dest = transport::socks5::AddrFromStdAddrPort(asio::ip::address_v4::loopback(), echo);
  std::vector<uint8_t> request = transport::trojan::EncodeHeader(
      transport::trojan::Key("entry-secret"), transport::trojan::kCommandTCP, dest.view());
  request.insert(request.end(), {'p', 'i', 'n', 'g'});
  co_await (*raw)->Write(request);
  std::vector<uint8_t> got(4);
  auto r = co_await (*raw)->Read(got);
  (*raw)->Close();
  co_return std::string(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(r.n));
}

TEST_F(TrojanEntryManagerTest, ServesWithTheUsersNameAndRefusesNoSecurity) {
  nerovik::testing::EchoServer echo;
  const int port = FreePort();
  InboundListeners wanted;
  wanted["tj-in"] = *ParseTrojanYAML(
      "{name: tj-in, type: trojan, listen: 127.0.0.1, port: " + std::to_string(port) +
      ", allow-insecure: true, users: [{username: carol, password: entry-secret}]}");
  manager_.PatchInboundListeners(wanted, tunnel_, true);
  const std::string bound = "127.0.0.1:" + std::to_string(port);
  EXPECT_TRUE(Logged("Trojan[tj-in] proxy listening at: " + bound));

  asio::io_context client;
  EXPECT_EQ(conn::RunTask(client, Ping(static_cast<uint16_t>(port), echo.Port())), "ping");
  ASSERT_EQ(tunnel_->Tcp().size(), 1u);
  const constant::Metadata m = tunnel_->Tcp()[0];
  EXPECT_EQ(m.Type, constant::TROJAN);
  EXPECT_EQ(m.InName, "tj-in");
  EXPECT_EQ(m.InUser, "carol");

  wanted["bare"] = *ParseTrojanYAML("{name: bare, type: trojan, listen: 127.0.0.1, port: " +
                                    std::to_string(FreePort()) + ", users: [{password: p}]}");
  manager_.PatchInboundListeners(wanted, tunnel_, true);
  EXPECT_TRUE(
      Logged("Listener bare listen err: disallow using Trojan without any certificates/shadow-tls/"
             "res-tls/jls/reality/ss/allow-insecure config"));
  EXPECT_EQ(manager_.RunningInboundListeners().count("bare"), 0u);
}

}  // namespace
}  // namespace tarsel::listener

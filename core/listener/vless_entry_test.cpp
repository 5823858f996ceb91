// The "vless" entry of the "listeners" section: decoding, and the entry's server started by
// the manager, with the user's name on the connection and the refusal of a server with no
// security at all.
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "common/net/conn/tcp_conn.h"
#include "common/utils/uuid.h"
#include "listener/listener.h"
#include "listener/manager_fixture_for_test.h"
#include "listener/parse.h"
#include "listener/sockets/fake_tunnel_for_test.h"
#include "support/echo_server.h"
#include "support/ports.h"
#include "transport/socks5/addr.h"
#include "transport/vless/header.h"
#include "tunnel/fakes_for_test.h"

namespace tarsel::listener {
namespace {

namespace asio = boost::asio;
namespace conn = common::net::conn;
using nerovik::testing::FreePort;

Result<std::shared_ptr<constant::InboundListener>> ParseVlessYAML(const std::string& yaml) {
  auto v = common::structure::FromYAML(yaml);
  EXPECT_TRUE(v) << v.error().text();
  return ParseListener(*v);
}

TEST(VlessEntry, UsersAndTheirIdsAreRequired) {
  struct Case {
    std::string yaml;
    std::string want;  // empty: decodes
  };
  const Case cases[] = {
      {"{name: t, type: vless, port: 1}", "'' has unset fields: users"},
      {"{name: t, type: vless, port: 1, users: [{username: a}]}", "*"},
      {"{name: t, type: vless, port: 1, users: [{uuid: u}]}", ""},
      {"{name: t, type: vless, port: 1, users: [{username: a, uuid: u, flow: xtls-rprx-vision}], "
       "ws-path: /x, decryption: none, allow-insecure: true}",
       ""},
  };
  for (const Case& c : cases) {
    auto parsed = ParseVlessYAML(c.yaml);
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

class VlessEntryManagerTest : public testing::EntryManagerTest {};

// A VLESS stream in the clear (the entry allows it) to the echo; what comes back after the
// response header.
conn::Task<std::string> VlessPing(uint16_t server, uint16_t echo) {
  auto raw = co_await conn::DialTcp({asio::ip::address_v4::loopback(), server});
  if (!raw) co_return raw.error().text();
  (*raw)->SetDeadline(conn::Clock::now() + std::chrono::seconds(10));
  const auto dest = transport::vless::DstFromIP(asio::ip::address_v4::loopback(), echo);
  const auto uuid = common::utils::UUIDMap("entry-secret");
  transport::vless::UserID id;
  std::copy(uuid.begin(), uuid.end(), id.begin());
  const std::vector<uint8_t> ping = {'p', 'i', 'n', 'g'};
  co_await (*raw)->Write(transport::vless::EncodeRequest(id, {}, dest, ping));
  std::vector<uint8_t> got(6);
  size_t n = 0;
  while (n < got.size()) {
    auto r = co_await (*raw)->Read(std::span(got).subspan(n));
    n += r.n;
    if (r.err) break;
  }
  (*raw)->Close();
  co_return std::string(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n));
}

TEST_F(VlessEntryManagerTest, ServesWithTheUsersNameAndRefusesNoSecurity) {
  nerovik::testing::EchoServer echo;
  const int port = FreePort();
  InboundListeners wanted;
  wanted["vl-in"] = *ParseVlessYAML(
      "{name: vl-in, type: vless, listen: 127.0.0.1, port: " + std::to_string(port) +
      ", allow-insecure: true, users: [{username: carol, uuid: entry-secret}]}");
  manager_.PatchInboundListeners(wanted, tunnel_, true);
  const std::string bound = "127.0.0.1:" + std::to_string(port);
  EXPECT_TRUE(Logged("Vless[vl-in] proxy listening at: " + bound));

  asio::io_context client;
  EXPECT_EQ(conn::RunTask(client, VlessPing(static_cast<uint16_t>(port), echo.Port())),
            std::string("\0\0ping", 6));
  ASSERT_EQ(tunnel_->Tcp().size(), 1u);
  const constant::Metadata m = tunnel_->Tcp()[0];
  EXPECT_EQ(m.Type, constant::VLESS);
  EXPECT_EQ(m.InName, "vl-in");
  EXPECT_EQ(m.InUser, "carol");

  wanted["bare"] = *ParseVlessYAML("{name: bare, type: vless, listen: 127.0.0.1, port: " +
                                   std::to_string(FreePort()) + ", users: [{uuid: u}]}");
  manager_.PatchInboundListeners(wanted, tunnel_, true);
  EXPECT_TRUE(
      Logged("Listener bare listen err: disallow using Vless without any certificates/shadow-tls/"
             "res-tls/jls/reality/decryption/allow-insecure config"));
  EXPECT_EQ(manager_.RunningInboundListeners().count("bare"), 0u);
}

}  // namespace
}  // namespace tarsel::listener

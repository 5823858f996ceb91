// The "trojan" and "vless" entries of the "listeners" section, whose users carry a secret:
// decoding, and the entry's server started by the manager, with the user's name on the
// connection and the refusal of a server with no security at all.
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
#include "transport/trojan/header.h"
#include "transport/trojan/key.h"
#include "transport/vless/header.h"
#include "tunnel/fakes_for_test.h"

namespace tarsel::listener {
namespace {

namespace asio = boost::asio;
namespace conn = common::net::conn;
using nerovik::testing::FreePort;

Result<std::shared_ptr<constant::InboundListener>> ParseUserEntryYAML(const std::string& yaml) {
  auto v = common::structure::FromYAML(yaml);
  EXPECT_TRUE(v) << v.error().text();
  return ParseListener(*v);
}

TEST(UserEntry, UsersAndTheirSecretsAreRequired) {
  struct Case {
    std::string yaml;
    std::string want;  // empty: decodes; "*": fails with any error
  };
  const Case cases[] = {
      {"{name: t, type: trojan, port: 1}", "'' has unset fields: users"},
      {"{name: t, type: trojan, port: 1, users: [{username: a}]}", "*"},
      {"{name: t, type: trojan, port: 1, users: [{password: p}]}", ""},
      {"{name: t, type: trojan, port: 1, users: [{username: a, password: p}], ws-path: /x, "
       "ss-option: {enabled: true, password: q}, allow-insecure: true}",
       ""},
      {"{name: t, type: vless, port: 1}", "'' has unset fields: users"},
      {"{name: t, type: vless, port: 1, users: [{username: a}]}", "*"},
      {"{name: t, type: vless, port: 1, users: [{uuid: u}]}", ""},
      {"{name: t, type: vless, port: 1, users: [{username: a, uuid: u, flow: xtls-rprx-vision}], "
       "ws-path: /x, decryption: none, allow-insecure: true}",
       ""},
  };
  for (const Case& c : cases) {
    auto parsed = ParseUserEntryYAML(c.yaml);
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

// A Trojan stream in the clear (the entry allows it) to the echo; what comes back.
conn::Task<std::string> TrojanPing(uint16_t server, uint16_t echo) {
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

struct Kind {
  std::string type;        // the entry's "type"
  std::string name;        // the running entry's name
  std::string secret_key;  // the users' key holding "entry-secret"
  std::string bare_user;   // a user of an entry without any security
  conn::Task<std::string> (*ping)(uint16_t server, uint16_t echo);
  std::string echoed;       // what the ping reads back
  std::string listening;    // the log line's start, up to the bound address
  constant::Type inbound;   // the connection's inbound type
  std::string no_security;  // the error of an entry without any security
};

const Kind kKinds[] = {
    {"trojan", "tj-in", "password", "{password: p}", TrojanPing, "ping",
     "Trojan[tj-in] proxy listening at: ", constant::TROJAN,
     "disallow using Trojan without any certificates/shadow-tls/res-tls/jls/reality/ss/"
     "allow-insecure config"},
    {"vless", "vl-in", "uuid", "{uuid: u}", VlessPing, std::string("\0\0ping", 6),
     "Vless[vl-in] proxy listening at: ", constant::VLESS,
     "disallow using Vless without any certificates/shadow-tls/res-tls/jls/reality/decryption/"
     "allow-insecure config"},
};

class UserEntryManagerTest : public testing::EntryManagerTest,
                             public ::testing::WithParamInterface<Kind> {};

TEST_P(UserEntryManagerTest, ServesWithTheUsersNameAndRefusesNoSecurity) {
  const Kind& k = GetParam();
  nerovik::testing::EchoServer echo;
  const int port = FreePort();
  InboundListeners wanted;
  wanted[k.name] = *ParseUserEntryYAML("{name: " + k.name + ", type: " + k.type +
                                       ", listen: 127.0.0.1, port: " + std::to_string(port) +
                                       ", allow-insecure: true, users: [{username: carol, " +
                                       k.secret_key + ": entry-secret}]}");
  manager_.PatchInboundListeners(wanted, tunnel_, true);
  const std::string bound = "127.0.0.1:" + std::to_string(port);
  EXPECT_TRUE(Logged(k.listening + bound));

  asio::io_context client;
  EXPECT_EQ(conn::RunTask(client, k.ping(static_cast<uint16_t>(port), echo.Port())), k.echoed);
  ASSERT_EQ(tunnel_->Tcp().size(), 1u);
  const constant::Metadata m = tunnel_->Tcp()[0];
  EXPECT_EQ(m.Type, k.inbound);
  EXPECT_EQ(m.InName, k.name);
  EXPECT_EQ(m.InUser, "carol");

  wanted["bare"] = *ParseUserEntryYAML("{name: bare, type: " + k.type +
                                       ", listen: 127.0.0.1, port: " + std::to_string(FreePort()) +
                                       ", users: [" + k.bare_user + "]}");
  manager_.PatchInboundListeners(wanted, tunnel_, true);
  EXPECT_TRUE(Logged("Listener bare listen err: " + k.no_security));
  EXPECT_EQ(manager_.RunningInboundListeners().count("bare"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, UserEntryManagerTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return info.param.type;
                         });

}  // namespace
}  // namespace tarsel::listener

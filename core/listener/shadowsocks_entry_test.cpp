// The "shadowsocks" entry of the "listeners" section: decoding, comparison of re-applied
// entries, and the entry's server started by the manager.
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
#include "transport/shadowsocks/method/method.h"
#include "tunnel/fakes_for_test.h"

namespace tarsel::listener {
namespace {

namespace asio = boost::asio;
namespace conn = common::net::conn;
using nerovik::testing::FreePort;

Result<std::shared_ptr<constant::InboundListener>> ParseSsYAML(const std::string& yaml) {
  auto v = common::structure::FromYAML(yaml);
  EXPECT_TRUE(v) << v.error().text();
  return ParseListener(*v);
}

TEST(ShadowsocksEntry, DecodesRequiredKeysAndComparesEveryValue) {
  auto missing = ParseSsYAML("{name: s, type: shadowsocks, port: 1}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "'' has unset fields: cipher, password");

  auto config = [](const std::string& yaml) { return (*ParseSsYAML(yaml))->Config(); };
  const std::string base = "{name: s, type: shadowsocks, port: 1";
  auto ss = config(base + ", cipher: aes-128-gcm, password: p}");
  EXPECT_TRUE(ss->Equal(*config(base + ", cipher: aes-128-gcm, password: p, udp: true, "
                                       "listen: 0.0.0.0}")))
      << "defaults written into the record compare equal to the same value given";
  for (const char* changed :
       {", cipher: aes-128-gcm, password: q}", ", cipher: aes-256-gcm, password: p}",
        ", cipher: aes-128-gcm, password: p, udp: false}",
        ", cipher: aes-128-gcm, password: p, rule: r}",
        ", cipher: aes-128-gcm, password: p, mux-option: {padding: true}}",
        ", cipher: aes-128-gcm, password: p, simple-obfs: {enable: true, mode: http}}"}) {
    EXPECT_FALSE(ss->Equal(*config(base + changed))) << changed;
  }
  EXPECT_FALSE(ss->Equal(*config("{name: s, type: socks, port: 1}")));
}

class ShadowsocksEntryManagerTest : public testing::EntryManagerTest {};

conn::Task<std::string> SsPing(uint16_t server, uint16_t echo) {
  auto m = transport::shadowsocks::method::Method::New("chacha20-ietf-poly1305", "entry-secret");
  if (!m) co_return m.error().text();
  auto raw = co_await conn::DialTcp({asio::ip::address_v4::loopback(), server});
  if (!raw) co_return raw.error().text();
  (*raw)->SetDeadline(conn::Clock::now() + std::chrono::seconds(10));
  auto c = co_await (*m)->DialConn(*raw, conn::Addr::Tcp(asio::ip::address_v4::loopback(), echo));
  if (!c) co_return c.error().text();
  const std::vector<uint8_t> ping = {'p', 'i', 'n', 'g'};
  co_await (*c)->Write(ping);
  std::vector<uint8_t> got(4);
  auto r = co_await (*c)->Read(got);
  (*c)->Close();
  co_return std::string(got.begin(), got.begin() + r.n);
}

TEST_F(ShadowsocksEntryManagerTest, ServesWithTheEntrysNameAndRefusesAnOpenRelay) {
  nerovik::testing::EchoServer echo;
  const int port = FreePort();
  const std::string entry =
      "{name: ss-in, type: shadowsocks, listen: 127.0.0.1, rule: sub, port: " +
      std::to_string(port) + ", cipher: chacha20-ietf-poly1305, password: entry-secret}";
  InboundListeners wanted;
  wanted["ss-in"] = *ParseSsYAML(entry);
  manager_.PatchInboundListeners(wanted, tunnel_, true);
  const std::string bound = "127.0.0.1:" + std::to_string(port);
  EXPECT_TRUE(Logged("ShadowSocks[ss-in] proxy listening at: " + bound + "," + bound));
  EXPECT_EQ(manager_.RunningInboundListeners().at("ss-in")->Address(), bound + "," + bound);

  // The same entry again keeps the running server.
  wanted["ss-in"] = *ParseSsYAML(entry);
  manager_.PatchInboundListeners(wanted, tunnel_, true);
  EXPECT_EQ(logs_.Count("ShadowSocks[ss-in] proxy listening at:"), 1);

  asio::io_context client;
  EXPECT_EQ(conn::RunTask(client, SsPing(static_cast<uint16_t>(port), echo.Port())), "ping");
  ASSERT_EQ(tunnel_->Tcp().size(), 1u);
  const constant::Metadata m = tunnel_->Tcp()[0];
  EXPECT_EQ(m.Type, constant::SHADOWSOCKS);
  EXPECT_EQ(m.InName, "ss-in");
  EXPECT_EQ(m.SpecialRules, "sub");
  EXPECT_EQ(m.DstPort, echo.Port());

  // No encryption on every interface: refused, logged, not kept.
  wanted["open"] =
      *ParseSsYAML("{name: open, type: shadowsocks, port: " + std::to_string(FreePort()) +
                   ", cipher: none, password: x}");
  manager_.PatchInboundListeners(wanted, tunnel_, true);
  EXPECT_TRUE(
      Logged("Listener open listen err: cipher none does not encrypt: listen on loopback "
             "only, not 0.0.0.0:"));
  EXPECT_EQ(manager_.RunningInboundListeners().count("open"), 0u);
}

TEST_F(ShadowsocksEntryManagerTest, SsConfigStartsKeepsAndClosesTheDefaultServer) {
  nerovik::testing::EchoServer echo;
  const int port = FreePort();
  const std::string bound = "127.0.0.1:" + std::to_string(port);
  const std::string text = "ss://chacha20-ietf-poly1305:entry-secret@" + bound;
  manager_.ReCreateShadowSocks(text, tunnel_);
  EXPECT_TRUE(Logged("ShadowSocks proxy listening at: " + bound));
  EXPECT_EQ(logs_.Count("ShadowSocks proxy listening at: " + bound), 2) << "TCP and UDP";
  EXPECT_NE(manager_.GetPorts().ShadowSocksConfig, "");

  manager_.ReCreateShadowSocks(text, tunnel_);
  EXPECT_EQ(logs_.Count("ShadowSocks proxy listening at: " + bound), 2) << "unchanged: kept";

  asio::io_context client;
  EXPECT_EQ(conn::RunTask(client, SsPing(static_cast<uint16_t>(port), echo.Port())), "ping");
  ASSERT_EQ(tunnel_->Tcp().size(), 1u);
  EXPECT_EQ(tunnel_->Tcp()[0].InName, "DEFAULT-SHADOWSOCKS");

  manager_.ReCreateShadowSocks("ss://" + bound, tunnel_);  // no cipher
  EXPECT_TRUE(Logged("Start ShadowSocks server error: cipher not supported"));
  EXPECT_EQ(manager_.GetPorts().ShadowSocksConfig, "");
  asio::io_context again;
  EXPECT_NE(conn::RunTask(again, SsPing(static_cast<uint16_t>(port), echo.Port())), "ping");
}

}  // namespace
}  // namespace tarsel::listener

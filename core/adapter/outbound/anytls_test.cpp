// Building "anytls" entries: the checks of the constructor and what it hands the client.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "adapter/outbound/anytls.h"
#include "adapter/outbound/entry_for_test.h"
#include "adapter/outbound/register.h"
#include "adapter/parser.h"
#include "common/net/conn/run_for_test.h"
#include "common/structure/value.h"
#include "context/cancel/context.h"

namespace tarsel::adapter::outbound {
namespace {

auto BuildAnyTLS(const std::string& extra) {
  return ParseEntryForTest(
      R"({"name":"a","type":"anytls","server":"example.com","port":443,"password":"p")" + extra +
      "}");
}

TEST(AnyTLSEntry, ConstructorChecks) {
  struct Case {
    std::string extra;
    std::string want;  // empty: builds
  };
  const Case cases[] = {
      {"", ""},
      {R"(,"password":"")", ""},
      {R"(,"shadow-tls-opts":{"password":"x"},"restls-opts":{"password":"y","version-hint":"tls13"})",
       "security modes are mutually exclusive: ShadowTLS, Restls"},
      // Each record is parsed before the modes are compared.
      {R"(,"shadow-tls-opts":{"password":"x"},"restls-opts":{"password":"y"})",
       "invalid version hint: should be either tls12 or tls13"},
      {R"(,"restls-opts":{"password":"y","version-hint":"TLS12"})",
       "anytls example.com:443: restls: protocol not supported by this build"},
      {R"(,"shadow-tls-opts":{"password":"x"})", ""},
      {R"(,"shadow-tls-opts":{"version":4})", "shadow-tls: unknown protocol version: 4"},
      {R"(,"jls-opts":{"username":"u","password":"x"})", ""},
      {R"(,"jls-opts":{"username":"u","password":""})", "jls: password is required"},
  };
  for (const Case& c : cases) {
    auto built = BuildAnyTLS(c.extra);
    if (c.want.empty()) {
      EXPECT_TRUE(built.ok()) << c.extra << ": " << built.error().text();
    } else {
      ASSERT_FALSE(built.ok()) << c.extra;
      EXPECT_EQ(built.error().text(), c.want) << c.extra;
    }
  }
}

// The TLS server name is "sni", else the server as written; the idle settings are seconds,
// 5 or less meaning 30.
TEST(AnyTLSEntry, ClientSettings) {
  struct Case {
    std::string server;
    std::string sni;
    int idle_timeout;
    std::string want_host;
    std::chrono::seconds want_timeout;
  };
  const Case cases[] = {
      {"example.com", "", 0, "example.com", std::chrono::seconds(30)},
      {"::1", "", 5, "::1", std::chrono::seconds(30)},
      {"10.0.0.1", "front.example", 6, "front.example", std::chrono::seconds(6)},
  };
  for (const Case& c : cases) {
    AnyTLSOption o;
    o.Name = "a";
    o.Server = c.server;
    o.Port = 443;
    o.SNI = c.sni;
    o.IdleSessionTimeout = c.idle_timeout;
    auto a = NewAnyTLS(o);
    ASSERT_TRUE(a.ok()) << a.error().text();
    EXPECT_EQ((*a)->Client().Config().TLS.Host, c.want_host);
    EXPECT_EQ((*a)->Client().Sessions().IdleTimeout(), c.want_timeout);
    EXPECT_EQ((*a)->Client().Sessions().CheckInterval(), std::chrono::seconds(30));
  }
}

// A UDP flow to a name that does not resolve fails before any session is made.
TEST(AnyTLSEntry, UnresolvableUdpFailsBeforeASession) {
  AnyTLSOption o;
  o.Name = "a";
  o.Server = "127.0.0.1";
  o.Port = 9;
  o.UDP = true;
  auto a = NewAnyTLS(o);
  ASSERT_TRUE(a.ok());
  boost::asio::io_context ioc;
  const bool failed = common::net::conn::RunTask(ioc, [&]() -> common::net::conn::Task<bool> {
    auto udp = std::make_shared<constant::Metadata>();
    udp->NetWork = constant::UDP;
    udp->Host = "no-such-host.invalid";
    udp->DstPort = 53;
    auto pc = co_await (*a)->ListenPacketContext(context::Context::Background(), udp);
    co_return !pc.ok();
  }());
  EXPECT_TRUE(failed);
  EXPECT_EQ((*a)->Client().Sessions().NumSessions(), 0u);
  (*a)->Close();
}

}  // namespace
}  // namespace tarsel::adapter::outbound

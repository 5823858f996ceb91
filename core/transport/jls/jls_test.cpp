// A JLS client and server on loopback: the proof both ways, the user the server names, and
// what a visitor (wrong password, other server name, no TLS at all) gets: the real site,
// starting with exactly the bytes it sent.
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "transport/jls/client.h"
#include "transport/jls/server.h"

namespace tarsel::transport::jls {
namespace {

namespace nc = common::net::conn;
using namespace boost::asio::experimental::awaitable_operators;

// The real site's end of the fallback: the server dials it, the test plays the site.
struct FakeSite {
  nc::ConnPtr dialed;  // what the server gets
  nc::ConnPtr site;    // what the test reads and writes
  int dials = 0;
};

DialFunc DialTo(std::shared_ptr<FakeSite> fake) {
  return [fake](context::cancel::ContextPtr, const std::string& network,
                const std::string& address) -> nc::Task<Result<nc::ConnPtr>> {
    EXPECT_EQ(network, "tcp");
    EXPECT_EQ(address, "site.example:443");
    ++fake->dials;
    co_return fake->dialed;
  };
}

ServerConfig TestServer(std::shared_ptr<FakeSite> fake) {
  auto config = NewServerConfig("", "site.example:443", {{"alice", "a-pass"}, {"bob", "b-pass"}}, 0,
                                DialTo(std::move(fake)), std::nullopt);
  EXPECT_TRUE(config) << config.error().text();
  return std::move(*config);
}

nc::Task<std::string> ReadSome(nc::Conn& c, size_t n) {
  std::string got;
  std::vector<uint8_t> buf(4096);
  while (got.size() < n) {
    nc::IoResult r = co_await c.Read(buf);
    got.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.n));
    if (r.err) break;
  }
  co_return got;
}

TEST(Jls, ClientAndServerProveTheUserAndCarryData) {
  for (const char* fingerprint : {"", "chrome", "firefox"}) {
    SCOPED_TRACE(fingerprint);
    boost::asio::io_context ioc;
    auto fake = std::make_shared<FakeSite>();
    const ServerConfig server_config = TestServer(fake);
    auto client_config = NewClientConfig("site.example", "bob", "b-pass", std::nullopt);
    ASSERT_TRUE(client_config);
    client_config->ClientFingerprint = fingerprint;
    nc::RunTask(ioc, [&]() -> nc::Task<void> {
      auto [a, b] = co_await nc::TcpPair();
      auto both =
          co_await (NewClient(nullptr, a, &*client_config) && Server(nullptr, b, &server_config));
      auto& [client, server] = both;
      EXPECT_TRUE(client) << client.error().text();
      EXPECT_TRUE(server) << server.error().text();
      if (!client || !server) co_return;
      EXPECT_EQ(UserFromConn(**server), "bob");
      EXPECT_EQ(UserFromConn(**client), std::nullopt);
      EXPECT_FALSE((co_await (*client)->Write(nc::Bytes("ping"))).err);
      EXPECT_EQ(co_await ReadSome(**server, 4), "ping");
      EXPECT_FALSE((co_await (*server)->Write(nc::Bytes("pong"))).err);
      EXPECT_EQ(co_await ReadSome(**client, 4), "pong");
    }());
    EXPECT_EQ(fake->dials, 0);
  }
}

TEST(Jls, VisitorsMeetTheSiteWithTheBytesTheySent) {
  struct Case {
    const char* name;
    const char* server_name;
    const char* user;
    const char* password;
  } cases[] = {
      {"wrong password", "site.example", "alice", "b-pass"},
      {"unknown user", "site.example", "carol", "a-pass"},
      {"other server name", "other.example", "alice", "a-pass"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context ioc;
    auto fake = std::make_shared<FakeSite>();
    const ServerConfig server_config = TestServer(fake);
    auto client_config = NewClientConfig(c.server_name, c.user, c.password, std::nullopt);
    ASSERT_TRUE(client_config);
    nc::RunTask(ioc, [&]() -> nc::Task<void> {
      auto [site_end, dialed] = co_await nc::TcpPair();
      fake->dialed = dialed;
      fake->site = site_end;
      auto [a_end, b] = co_await nc::TcpPair();
      nc::ConnPtr a = a_end;
      // The site reads the visitor's ClientHello record, then hangs up.
      auto play_site = [&]() -> nc::Task<std::string> {
        std::string hello = co_await ReadSome(*fake->site, 5);
        (void)fake->site->Close();
        co_return hello;
      };
      // The client's stream is the caller's to close after a failure.
      auto dial_and_give_up = [&]() -> nc::Task<Result<nc::ConnPtr>> {
        auto client = co_await NewClient(nullptr, a, &*client_config);
        (void)a->Close();
        co_return client;
      };
      auto both =
          co_await (dial_and_give_up() && Server(nullptr, b, &server_config) && play_site());
      auto& [client, server, seen] = both;
      EXPECT_FALSE(client);
      EXPECT_FALSE(server);
      if (!server) {
        EXPECT_EQ(server.error().text(), "jls: connection relayed to fallback");
      }
      // A handshake record of a ClientHello.
      EXPECT_EQ(seen.substr(0, 3), std::string("\x16\x03\x01", 3));
    }());
    EXPECT_EQ(fake->dials, 1);
  }
}

TEST(Jls, PlainTextVisitorGetsTheSitesAnswerByteForByte) {
  boost::asio::io_context ioc;
  auto fake = std::make_shared<FakeSite>();
  const ServerConfig server_config = TestServer(fake);
  const std::string request = "GET / HTTP/1.1\r\nHost: site.example\r\n\r\n";
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
  nc::RunTask(ioc, [&]() -> nc::Task<void> {
    auto [site_end, dialed] = co_await nc::TcpPair();
    fake->dialed = dialed;
    fake->site = site_end;
    auto [visitor_end, b] = co_await nc::TcpPair();
    nc::ConnPtr visitor = visitor_end;
    auto play_visitor = [&]() -> nc::Task<std::string> {
      (void)co_await visitor->Write(nc::Bytes(request));
      std::string got = co_await ReadSome(*visitor, answer.size());
      (void)visitor->Close();
      co_return got;
    };
    auto play_site = [&]() -> nc::Task<std::string> {
      std::string got = co_await ReadSome(*fake->site, request.size());
      (void)co_await fake->site->Write(nc::Bytes(answer));
      (void)fake->site->Close();
      co_return got;
    };
    auto all = co_await (Server(nullptr, b, &server_config) && play_visitor() && play_site());
    auto& [server, visitor_got, site_got] = all;
    EXPECT_FALSE(server);
    EXPECT_EQ(site_got, request);
    EXPECT_EQ(visitor_got, answer);
  }());
}

TEST(Jls, SettingsAreRefusedWithTheirOwnWords) {
  const DialFunc dial = DialTo(std::make_shared<FakeSite>());
  const std::vector<User> users = {{"u", "p"}};
  struct Case {
    std::string dest;
    std::vector<User> users;
    DialFunc dial;
    std::string error;
  } server_cases[] = {
      {"", users, dial, "jls: dest is required"},
      {"site.example", users, dial,
       "jls: invalid dest address: address site.example: missing port in address"},
      {"site.example:443", {}, dial, "jls: at least one user is required"},
      {"site.example:443", {{"u", "p"}, {"", "p"}}, dial, "jls: username is required"},
      {"site.example:443", {{"u", ""}}, dial, "jls: password is required"},
      {"site.example:443", users, nullptr, "jls: dial context is required"},
  };
  for (const Case& c : server_cases) {
    auto config = NewServerConfig("", c.dest, c.users, 0, c.dial, std::nullopt);
    ASSERT_FALSE(config) << c.error;
    EXPECT_EQ(config.error().text(), c.error);
  }

  const std::tuple<std::string, std::string, std::string, std::string> client_cases[] = {
      {"", "u", "p", "jls: server name is required"},
      {"s", "", "p", "jls: username is required"},
      {"s", "u", "", "jls: password is required"},
  };
  for (const auto& [name, user, password, error] : client_cases) {
    auto config = NewClientConfig(name, user, password, std::nullopt);
    ASSERT_FALSE(config) << error;
    EXPECT_EQ(config.error().text(), error);
  }
}

TEST(Jls, ServerSettingsDefaults) {
  auto config = NewServerConfig("", "[::1]:8443", {{"u", "p"}}, 0,
                                DialTo(std::make_shared<FakeSite>()), std::nullopt);
  ASSERT_TRUE(config) << config.error().text();
  EXPECT_EQ(config->ServerName, "::1");
  EXPECT_EQ(config->NextProtos, (std::vector<std::string>{"h2", "http/1.1"}));
  EXPECT_FALSE(config->Credential.chain.empty());
  auto named = NewServerConfig("front.example", "[::1]:8443", {{"u", "p"}}, 0,
                               DialTo(std::make_shared<FakeSite>()), std::vector<std::string>{});
  ASSERT_TRUE(named);
  EXPECT_EQ(named->ServerName, "front.example");
  EXPECT_TRUE(named->NextProtos.empty());
  // A certificate per configuration.
  EXPECT_NE(named->Credential.chain, config->Credential.chain);
}

}  // namespace
}  // namespace tarsel::transport::jls

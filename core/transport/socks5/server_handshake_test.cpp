#include "transport/socks5/server_handshake.h"

#include <gtest/gtest.h>

#include <vector>

#include "transport/socks5/read_addr.h"
#include "transport/socks5/server_handshake_for_test.h"

namespace tarsel::transport::socks5 {
namespace {
using Bytes = std::vector<uint8_t>;

// Runs the server handshake against a client that sends `request` and half-closes.
auto RunServerHandshake(const Bytes& request, component::auth::AuthenticatorPtr auth) {
  return socks5::testing::ExchangeWithServer(
      request, [&](common::net::conn::TcpConn& conn) { return ServerHandshake(conn, auth); });
}

Bytes LocalReply() {
  return {5, 0, 0, 1, 127, 0, 0, 1};
}  // the port follows

TEST(Socks5ServerHandshake, MethodChoiceAndAuthentication) {
  auto users = component::auth::NewAuthenticator({{"u", "p"}});
  Bytes connect{5, 1, 0, 1, 1, 2, 3, 4, 0, 80};
  auto with_prefix = [&](Bytes head) {
    head.insert(head.end(), connect.begin(), connect.end());
    return head;
  };
  // Only the password method offered to a server without users: any pair passes.
  auto r = RunServerHandshake(with_prefix({5, 1, 2, 1, 1, 'x', 1, 'y'}), nullptr);
  ASSERT_FALSE(r.server.err) << r.server.err.text();
  EXPECT_EQ(r.server.user, "x");
  EXPECT_EQ(Bytes(r.reply.begin(), r.reply.begin() + 4), (Bytes{5, 2, 1, 0}));
  EXPECT_EQ(r.server.target.String(), "1.2.3.4:80");

  // No-auth and password offered to a server without users: no password asked.
  r = RunServerHandshake(with_prefix({5, 2, 0, 2}), nullptr);
  ASSERT_FALSE(r.server.err);
  EXPECT_EQ(Bytes(r.reply.begin(), r.reply.begin() + 2), (Bytes{5, 0}));
  EXPECT_EQ(Bytes(r.reply.begin() + 2, r.reply.begin() + 10), LocalReply());

  // A server with users asks for the password even when only no-auth is offered.
  r = RunServerHandshake(with_prefix({5, 1, 0, 1, 1, 'u', 1, 'p'}), users);
  ASSERT_FALSE(r.server.err);
  EXPECT_EQ(r.server.user, "u");

  struct Bad {
    Bytes request;
    Bytes reply;
  } rejected[] = {
      {{5, 1, 0, 1, 1, 'u', 1, 'x'}, {5, 2, 1, 1}},
      {{5, 1, 0, 1, 0}, {5, 2, 1, 1}},
      {{5, 1, 0, 1, 1, 'u', 0}, {5, 2, 1, 1}},
  };
  for (const auto& c : rejected) {
    r = RunServerHandshake(c.request, users);
    ASSERT_TRUE(r.server.err);
    EXPECT_EQ(r.server.err.text(), "auth failed");
    EXPECT_EQ(r.reply, c.reply);
  }
}

TEST(Socks5ServerHandshake, CommandsAndAddressTypes) {
  auto r = RunServerHandshake({5, 1, 0, 5, 3, 0, 3, 1, 'a', 0, 53}, nullptr);
  ASSERT_FALSE(r.server.err);
  EXPECT_EQ(r.server.command, 3);
  EXPECT_EQ(r.server.target.String(), "a:53");

  r = RunServerHandshake({5, 1, 0, 5, 2, 0, 1, 1, 2, 3, 4, 0, 80}, nullptr);
  EXPECT_EQ(r.server.err.text(), "SOCKS error: 7");
  EXPECT_EQ(r.server.target.String(), "1.2.3.4:80");
  EXPECT_EQ(r.reply, (Bytes{5, 0}));

  r = RunServerHandshake({5, 1, 0, 5, 1, 0, 9, 1, 2, 3, 4, 0, 80}, nullptr);
  EXPECT_EQ(r.server.err.text(), "SOCKS error: 8");
  EXPECT_EQ(r.reply, (Bytes{5, 0}));
}

TEST(Socks5ServerHandshake, OtherVersionsAreRefusedWithoutAReply) {
  auto users = component::auth::NewAuthenticator({{"u", "p"}});
  struct Case {
    Bytes request;
    component::auth::AuthenticatorPtr auth;
    Bytes reply;  // what the client saw before the refusal
  } cases[] = {
      // The greeting.
      {{4, 1, 0, 5, 1, 0, 1, 1, 2, 3, 4, 0, 80}, nullptr, {}},
      {{0, 1, 0, 5, 1, 0, 1, 1, 2, 3, 4, 0, 80}, nullptr, {}},
      // The request after the method choice.
      {{5, 1, 0, 0, 1, 0, 1, 1, 2, 3, 4, 0, 80}, nullptr, {5, 0}},
      {{5, 1, 0, 4, 1, 0, 1, 1, 2, 3, 4, 0, 80}, nullptr, {5, 0}},
      {{5, 1, 0, 6, 3, 0, 1, 1, 2, 3, 4, 0, 80}, nullptr, {5, 0}},
      {{5, 1, 0, 0xff, 1, 0, 3, 1, 'a', 0, 80}, nullptr, {5, 0}},
      // The request after a password exchange.
      {{5, 1, 2, 1, 1, 'u', 1, 'p', 4, 1, 0, 1, 1, 2, 3, 4, 0, 80}, users, {5, 2, 1, 0}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    auto r = RunServerHandshake(c.request, c.auth);
    ASSERT_TRUE(r.server.err);
    EXPECT_EQ(r.server.err.text(), "SOCKS version error");
    EXPECT_EQ(r.reply, c.reply) << "no success reply for another version";
  }
}

}  // namespace
}  // namespace tarsel::transport::socks5

#include "transport/socks4/server_handshake.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "transport/socks5/server_handshake_for_test.h"

namespace tarsel::transport::socks4 {
namespace {
using Bytes = std::vector<uint8_t>;

// Runs the server handshake against a client that sends `request` and half-closes.
auto Handshake(const Bytes& request, component::auth::AuthenticatorPtr auth) {
  return socks5::testing::ExchangeWithServer(
      request, [&](common::net::conn::TcpConn& conn) { return ServerHandshake(conn, auth); });
}

Bytes Request(std::array<uint8_t, 4> ip, const std::string& user, const std::string* host) {
  Bytes b{4, 1, 0x1F, 0x90, ip[0], ip[1], ip[2], ip[3]};
  b.insert(b.end(), user.begin(), user.end());
  b.push_back(0);
  if (host) {
    b.insert(b.end(), host->begin(), host->end());
    b.push_back(0);
  }
  return b;
}

TEST(Socks4ServerHandshake, Targets) {
  std::string host = "example.com";
  struct Case {
    Bytes request;
    std::string target;
  } cases[] = {
      {Request({0, 0, 0, 0}, "id", nullptr), "0.0.0.0:8080"},
      {Request({0, 0, 0, 1}, "id", &host), "example.com:8080"},
      {Request({0, 0, 1, 0}, "id", nullptr), "0.0.1.0:8080"},
      {Request({10, 1, 2, 3}, std::string(256, 'u'), nullptr), "10.1.2.3:8080"},
  };
  for (const auto& c : cases) {
    auto r = Handshake(c.request, nullptr);
    ASSERT_FALSE(r.server.err) << c.target << ": " << r.server.err.text();
    EXPECT_EQ(r.server.target, c.target);
    EXPECT_EQ(r.reply, (Bytes{0, 90, c.request[2], c.request[3], c.request[4], c.request[5],
                              c.request[6], c.request[7]}));
  }
}

TEST(Socks4ServerHandshake, Failures) {
  auto users = component::auth::NewAuthenticator({{"alice", ""}});
  auto r = Handshake(Request({1, 2, 3, 4}, "bob", nullptr), users);
  EXPECT_EQ(r.server.err, kErrRequestRejected);
  EXPECT_EQ(r.reply, (Bytes{0, 93, 0x1F, 0x90, 1, 2, 3, 4}));
  r = Handshake(Request({1, 2, 3, 4}, "alice", nullptr), users);
  EXPECT_FALSE(r.server.err);

  struct Case {
    Bytes request;
    Error err;
  } cases[] = {
      {Request({1, 2, 3, 4}, std::string(257, 'u'), nullptr), kErrDataTooLong},
      {{5, 1, 0, 80, 1, 2, 3, 4, 0}, kErrVersionMismatched},
      {{4, 2, 0, 80, 1, 2, 3, 4, 0}, kErrCommandNotSupported},
  };
  for (const auto& c : cases) {
    r = Handshake(c.request, nullptr);
    EXPECT_EQ(r.server.err, c.err) << r.server.err.text();
    EXPECT_TRUE(r.reply.empty());
  }
}

}  // namespace
}  // namespace tarsel::transport::socks4

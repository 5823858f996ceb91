// A client whose only key share is of a group the engine's test server does not answer, but
// which lists X25519 too (an OpenSSL client configured to lead with P-256 or P-384), is asked
// for an X25519 share by a HelloRetryRequest and completes the handshake on it.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "component/tls/client.h"
#include "component/tls/handshake/codes.h"
#include "component/tls/ping_pong_for_test.h"
#include "component/tls/server/conn.h"
#include "component/tls/server/ech_test_keys.h"

namespace tarsel::component::tls {
namespace {

namespace nc = common::net::conn;
namespace hs = handshake;

struct RetryOutcome {
  Error client_err;
  Error server_err;
  std::vector<uint16_t> first_shares;
  uint16_t chosen = 0;
  std::string server_read;
  std::string client_read;
};

nc::Task<void> ServeRetry(nc::ConnPtr raw, RetryOutcome& out) {
  server::Conn conn(raw);
  auto message = co_await conn.ReadClientHello();
  auto hello = message ? server::ParseClientHello(*message)
                       : Result<server::ClientHelloInfo>(message.error());
  if (!hello) {
    out.server_err = hello.error();
    raw->Close();
    co_return;
  }
  for (const auto& share : hello->key_shares)
    out.first_shares.push_back(share.first);
  if ((out.server_err = co_await conn.Handshake(*hello, *message,
                                                server::testing::SelfSignedTestCredential()))) {
    raw->Close();
    co_return;
  }
  out.chosen = conn.Group();
  out.server_read = co_await testing::AnswerPing(conn);
}

RetryOutcome RetryHandshakeWithGroups(const char* groups) {
  std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION);
  EXPECT_EQ(SSL_CTX_set1_groups_list(ctx.get(), groups), 1);
  boost::asio::io_context ioc;
  RetryOutcome out;
  nc::RunTask(ioc, [&]() -> nc::Task<void> {
    auto [client, raw] = co_await nc::TcpPair();
    boost::asio::co_spawn(co_await boost::asio::this_coro::executor, ServeRetry(raw, out),
                          boost::asio::detached);
    SSL* ssl = SSL_new(ctx.get());
    SSL_set_connect_state(ssl);
    Conn tls(client, ctx, ssl);
    out.client_err = co_await tls.HandshakeContext(nullptr);
    if (!out.client_err) {
      out.client_read = co_await testing::SendPing(tls);
    }
    tls.Close();
    raw->Close();
  }());
  return out;
}

TEST(ServerKeyShareRetry, AClientLeadingWithAnotherGroupIsAskedForX25519) {
  const struct {
    const char* groups;
    uint16_t first_share;
  } cases[] = {{"P-256:X25519", 0x0017}, {"P-384:P-521:P-256:X25519", 0x0018}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.groups);
    RetryOutcome out = RetryHandshakeWithGroups(c.groups);
    ASSERT_FALSE(out.client_err) << out.client_err.text();
    ASSERT_FALSE(out.server_err) << out.server_err.text();
    EXPECT_EQ(out.first_shares, std::vector<uint16_t>{c.first_share});
    EXPECT_EQ(out.chosen, hs::group::kX25519);
    EXPECT_EQ(out.server_read, "ping");
    EXPECT_EQ(out.client_read, "pong");
  }
}

TEST(ServerKeyShareRetry, NoGroupInCommonStillFails) {
  RetryOutcome out = RetryHandshakeWithGroups("P-256:P-384");
  EXPECT_TRUE(out.client_err);
  EXPECT_EQ(out.server_err.text(), "tls: no key share this server can answer");
}

}  // namespace
}  // namespace tarsel::component::tls

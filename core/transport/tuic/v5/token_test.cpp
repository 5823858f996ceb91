// The version 5 token from the TLS exporter of a real QUIC handshake.
#include "transport/tuic/v5/token.h"

#include <gtest/gtest.h>

#include "transport/quic/connection_pair_for_test.h"

namespace tarsel::transport::tuic::v5 {
namespace {

TEST(TuicV5Token, BothEndsDeriveTheSameTokenPerUserAndPassword) {
  quic::ConnectionPair pair({}, {});
  ASSERT_TRUE(pair.RunUntil([&] {
    return pair.server() && pair.client()->HandshakeDone() && pair.server()->HandshakeDone();
  }));
  Uuid user{};
  user[0] = 0x12;
  Uuid other = user;
  other[15] = 1;

  Result<Token> client = GenToken(*pair.client(), user, "secret");
  Result<Token> server = GenToken(*pair.server(), user, "secret");
  ASSERT_TRUE(client.ok()) << client.error().text();
  ASSERT_TRUE(server.ok()) << server.error().text();
  EXPECT_EQ(*client, *server);
  EXPECT_NE(*GenToken(*pair.server(), user, "Secret"), *client);
  EXPECT_NE(*GenToken(*pair.server(), other, "secret"), *client);

  // Another connection with the same credentials gives another token.
  quic::ConnectionPair second({}, {});
  ASSERT_TRUE(second.RunUntil([&] { return second.client()->HandshakeDone(); }));
  EXPECT_NE(*GenToken(*second.client(), user, "secret"), *client);
}

TEST(TuicV5Token, NeedsTheHandshake) {
  quic::ConnectionPair pair({}, {});
  EXPECT_FALSE(GenToken(*pair.client(), Uuid{}, "secret").ok());
}

}  // namespace
}  // namespace tarsel::transport::tuic::v5

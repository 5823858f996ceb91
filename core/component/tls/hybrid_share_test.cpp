// The X25519MLKEM768 hybrid carries a whole handshake: the engine's test server answers the
// hybrid share of each preset that offers one (its X25519 share set aside, as a server that
// prefers the hybrid would), and a message crosses both ways under the keys it gave.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "component/tls/engine/conn.h"
#include "component/tls/fingerprint.h"
#include "component/tls/handshake/codes.h"
#include "component/tls/ping_pong_for_test.h"
#include "component/tls/server/conn.h"
#include "component/tls/server/ech_test_keys.h"

namespace tarsel::component::tls {
namespace {

namespace nc = common::net::conn;
namespace hs = handshake;

struct HybridOutcome {
  Error err;
  std::vector<uint16_t> offered;  // key share groups of the hello
  uint16_t chosen = 0;
  std::string server_read;
  std::string client_read;
};

nc::Task<void> ServeHybrid(nc::ConnPtr raw, HybridOutcome& out) {
  server::Conn conn(raw);
  auto message = co_await conn.ReadClientHello();
  if (!message) co_return;
  auto hello = server::ParseClientHello(*message);
  if (!hello) co_return;
  for (const auto& share : hello->key_shares)
    out.offered.push_back(share.first);
  std::erase_if(hello->key_shares, [](const auto& s) { return s.first == hs::group::kX25519; });
  if (co_await conn.Handshake(*hello, *message, server::testing::SelfSignedTestCredential()))
    co_return;
  out.chosen = conn.Group();
  out.server_read = co_await testing::AnswerPing(conn);
}

HybridOutcome HybridHandshake(const std::string& fingerprint) {
  boost::asio::io_context ioc;
  HybridOutcome out;
  nc::RunTask(ioc, [&]() -> nc::Task<void> {
    auto [client, raw] = co_await nc::TcpPair();
    boost::asio::co_spawn(co_await boost::asio::this_coro::executor, ServeHybrid(raw, out),
                          boost::asio::detached);
    auto config = std::make_shared<ca::TLSConfig>();
    config->ServerName = "hybrid.example";
    config->InsecureSkipVerify = true;
    auto tls = UClient(client, config, GetFingerprint(fingerprint).first);
    if (!tls) {
      out.err = tls.error();
      co_return;
    }
    out.err = co_await (*tls)->HandshakeContext(nullptr);
    if (!out.err) {
      out.client_read = co_await testing::SendPing(**tls);
    }
    (*tls)->Close();
    raw->Close();
  }());
  return out;
}

TEST(HybridShare, HandshakeOnTheHybridAloneCompletes) {
  for (const char* fingerprint : {"chrome", "chrome_pq", "chrome_pq_psk"}) {
    SCOPED_TRACE(fingerprint);
    HybridOutcome out = HybridHandshake(fingerprint);
    ASSERT_FALSE(out.err) << out.err.text();
    EXPECT_EQ(std::count(out.offered.begin(), out.offered.end(), hs::group::kX25519MLKEM768), 1);
    EXPECT_EQ(out.chosen, hs::group::kX25519MLKEM768);
    EXPECT_EQ(out.server_read, "ping");
    EXPECT_EQ(out.client_read, "pong");
  }
}

}  // namespace
}  // namespace tarsel::component::tls

// Which TLS client an adapter's server connection takes: OpenSSL's for plain "tls", the engine's
// for a fingerprint, REALITY or ECH; the engine's test server tells them apart by what it reads.
#include "adapter/outbound/server_tls.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "common/crypto/hpke.h"
#include "common/net/conn/run_for_test.h"
#include "component/tls/handshake/codes.h"
#include "component/tls/server/ech.h"
#include "component/tls/server/ech_test_keys.h"
#include "component/tls/server/reality.h"

namespace tarsel::adapter::outbound {
namespace {

namespace nc = common::net::conn;
namespace srv = component::tls::server;
using component::tls::handshake::Bytes;

struct Keys {
  std::array<uint8_t, 32> reality_private{};
  std::array<uint8_t, 32> reality_public{};
  srv::EchKey ech;
  Bytes ech_list;
};

Keys MakeKeys() {
  Keys k;
  const auto [sk, pk] = common::crypto::hpke::DeriveKeyPair(Bytes(32, 3));
  std::copy(sk.begin(), sk.end(), k.reality_private.begin());
  std::copy(pk.begin(), pk.end(), k.reality_public.begin());
  // One ECHConfig: id 1, X25519, HKDF-SHA256 with AES-128-GCM, public name "cover.example".
  const auto [esk, epk] = common::crypto::hpke::DeriveKeyPair(Bytes(32, 4));
  Bytes contents = {1, 0x00, 0x20, 0x00, 0x20};
  contents.insert(contents.end(), epk.begin(), epk.end());
  contents.insert(contents.end(), {0, 4, 0, 1, 0, 1, 0, 13});
  const std::string name = "cover.example";
  contents.insert(contents.end(), name.begin(), name.end());
  contents.insert(contents.end(), {0, 0});
  Bytes config = {0xfe, 0x0d, 0, static_cast<uint8_t>(contents.size())};
  config.insert(config.end(), contents.begin(), contents.end());
  k.ech = {config, esk};
  k.ech_list = {0, static_cast<uint8_t>(config.size())};
  k.ech_list.insert(k.ech_list.end(), config.begin(), config.end());
  return k;
}

struct Seen {
  bool grease_first = false;  // a browser's hello starts its suites with a GREASE value
  bool reality = false;
  bool ech = false;
};

// Serves one client; a failure closes the connection, so the client ends instead of waiting.
nc::Task<void> Serve(nc::ConnPtr raw, const Keys& keys, Seen& seen) {
  srv::Conn conn(raw);
  auto message = co_await conn.ReadClientHello();
  if (!message) {
    raw->Close();
    co_return;
  }
  auto hello = srv::ParseClientHello(*message);
  if (!hello) {
    raw->Close();
    co_return;
  }
  seen.grease_first = !hello->cipher_suites.empty() && (hello->cipher_suites[0] & 0x0f0f) == 0x0a0a;
  srv::RealityServerConfig reality;
  reality.PrivateKey = keys.reality_private;
  reality.ShortIds = {{}};
  srv::Credential credential = srv::testing::SelfSignedTestCredential();
  srv::EchAnswer answer;
  Bytes answered = *message;
  srv::ClientHelloInfo info = *hello;
  if (auto client = srv::OpenRealityToken(*hello, *message, reality)) {
    seen.reality = true;
    credential = srv::RealityCredential(client->AuthKey).value();
  } else if (auto inner = srv::OpenEch(*hello, *message, {keys.ech})) {
    seen.ech = true;
    answered = inner->inner;
    info = srv::ParseClientHello(inner->inner).value();
    answer.accepted = true;
  }
  if (co_await conn.Handshake(info, answered, credential, answer)) {
    raw->Close();
    co_return;
  }
  std::vector<uint8_t> buf(16);
  nc::IoResult r = co_await conn.Read(buf);
  co_await conn.Write(std::span<const uint8_t>(buf.data(), r.n));
}

TEST(ServerTLSTest, VariantsTakeTheirClient) {
  const Keys keys = MakeKeys();
  struct Case {
    const char* name;
    ServerTLSVariant variant;
    Seen expected;
  };
  const Case cases[] = {
      {"plain tls", {}, {false, false, false}},
      {"fingerprint", {"chrome", {}, {}}, {true, false, false}},
      {"reality",
       {"chrome", component::tls::RealityConfig{keys.reality_public, {}, false}, {}},
       {true, true, false}},
      {"ech without fingerprint",
       {"", {}, component::ech::NewFixedConfig(keys.ech_list)},
       {false, false, true}},
      {"ech with fingerprint",
       {"firefox", {}, component::ech::NewFixedConfig(keys.ech_list)},
       {false, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context ioc;
    Seen seen;
    Result<nc::ConnPtr> result = Error::New("not run");
    std::string echoed;
    nc::RunTask(ioc, [&]() -> nc::Task<void> {
      auto [client, raw] = co_await nc::TcpPair();
      boost::asio::co_spawn(co_await boost::asio::this_coro::executor, Serve(raw, keys, seen),
                            boost::asio::detached);
      auto base = std::make_shared<component::ca::TLSConfig>();
      base->ServerName = "hidden.example";
      base->InsecureSkipVerify = true;
      component::ca::Option option;
      option.TLSConfig = base;
      auto config = component::ca::GetTLSConfig(option);
      if (!config) {
        result = config.error();
        co_return;
      }
      result = co_await SecureServerConn(nullptr, client, *config, "server:443", &c.variant);
      if (result) {
        co_await (*result)->Write(nc::Bytes("hi"));
        std::vector<uint8_t> buf(16);
        nc::IoResult r = co_await (*result)->Read(buf);
        echoed.assign(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n));
        (*result)->Close();
      }
      raw->Close();
    }());
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(echoed, "hi");
    EXPECT_EQ(seen.grease_first, c.expected.grease_first);
    EXPECT_EQ(seen.reality, c.expected.reality);
    EXPECT_EQ(seen.ech, c.expected.ech);
  }
}

TEST(ServerTLSTest, RealityWithoutFingerprintIsRefused) {
  boost::asio::io_context ioc;
  Result<nc::ConnPtr> result = Error::New("not run");
  nc::RunTask(ioc, [&]() -> nc::Task<void> {
    auto [client, raw] = co_await nc::TcpPair();
    auto config = std::make_shared<component::ca::TLSConfig>();
    config->ServerName = "hidden.example";
    const ServerTLSVariant variant{"none", component::tls::RealityConfig{}, {}};
    result = co_await SecureServerConn(nullptr, client, config, "server:443", &variant);
    raw->Close();
  }());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "server:443 connect error: REALITY needs a known client-fingerprint");
}

}  // namespace
}  // namespace tarsel::adapter::outbound

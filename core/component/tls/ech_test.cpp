// The engine's ECH client against the engine's test server: an accepted inner hello carries the
// real name to the server and is verified for it; a refused one is verified for the public name
// and ends with the server's retry configurations.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "component/tls/engine/conn.h"
#include "component/tls/fingerprint.h"
#include "component/tls/server/conn.h"
#include "component/tls/server/ech.h"
#include "component/tls/server/ech_test_keys.h"

namespace tarsel::component::tls {
namespace {

namespace nc = common::net::conn;
namespace hs = handshake;
using hs::Bytes;

using server::testing::EchTestKeys;
using server::testing::SelfSignedTestCredential;

// A config for "public.example", id `id`, HKDF-SHA256 and `aead`.
EchTestKeys MakeEch(uint8_t id, uint16_t aead) {
  return server::testing::MakeEchTestKeys(id, "public.example", aead);
}

struct Outcome {
  Error err;
  bool accepted = false;
  Bytes retry_configs;
  std::string verified_for;  // the name the certificate check was asked about
  std::string outer_name;
  std::string inner_name;  // as the server read it after opening
  std::string echoed;
};

// The server: opens the inner hello with its key when it can, else answers the outer one with
// its current configurations for a retry; then echoes one message. With `retry` it first asks
// for a second ClientHello (a HelloRetryRequest with a cookie).
nc::Task<void> ServeEch(nc::ConnPtr raw, const EchTestKeys& server_side, bool retry, Outcome& out) {
  server::Conn conn(raw);
  auto message = co_await conn.ReadClientHello();
  if (!message) co_return;
  auto hello = server::ParseClientHello(*message);
  if (!hello) co_return;
  out.outer_name = hello->server_name;
  server::EchAnswer answer;
  auto opened = server::OpenEch(*hello, *message, {server_side.key});
  Bytes answered = opened ? opened->inner : *message;
  if (retry) {
    auto first = server::ParseClientHello(answered);
    if (!first) co_return;
    const Bytes cookie = {1, 2, 3};
    auto second = co_await conn.RetryRequest(*first, answered, cookie, opened.has_value());
    if (!second) co_return;
    auto outer = server::ParseClientHello(*second);
    if (!outer) co_return;
    answered = *second;
    if (opened) {
      auto inner = server::OpenEchAgain(*outer, *second, *opened);
      if (!inner) co_return;
      answered = *inner;
    }
  }
  auto info = server::ParseClientHello(answered);
  if (!info) co_return;
  if (opened) {
    out.inner_name = info->server_name;
    answer.accepted = true;
  } else {
    answer.retry_configs = server_side.list;
  }
  if (co_await conn.Handshake(*info, answered, SelfSignedTestCredential(), answer)) co_return;
  std::vector<uint8_t> buf(16);
  nc::IoResult r = co_await conn.Read(buf);
  co_await conn.Write(std::span<const uint8_t>(buf.data(), r.n));
}

Outcome EchHandshake(const std::string& fingerprint, const EchTestKeys& client_side,
                     const EchTestKeys& server_side, bool retry = false) {
  boost::asio::io_context ioc;
  Outcome out;
  nc::RunTask(ioc, [&]() -> nc::Task<void> {
    auto [client, raw] = co_await nc::TcpPair();
    boost::asio::co_spawn(co_await boost::asio::this_coro::executor,
                          ServeEch(raw, server_side, retry, out), boost::asio::detached);
    auto config = std::make_shared<ca::TLSConfig>();
    config->ServerName = "secret.example";
    config->EncryptedClientHelloConfigList = client_side.list;
    config->VerifyConnection = [&out](const std::vector<X509*>&, const std::string& name) {
      out.verified_for = name;
      return Error{};
    };
    auto tls = UClient(client, config, GetFingerprint(fingerprint).first);
    if (!tls) {
      out.err = tls.error();
      co_return;
    }
    out.err = co_await (*tls)->HandshakeContext(nullptr);
    out.accepted = (*tls)->State().EchAccepted();
    out.retry_configs = (*tls)->State().EchRetryConfigs();
    if (!out.err) {
      co_await (*tls)->Write(nc::Bytes("ping"));
      std::vector<uint8_t> buf(16);
      nc::IoResult r = co_await (*tls)->Read(buf);
      out.echoed.assign(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n));
    }
    (*tls)->Close();
    raw->Close();
  }());
  return out;
}

TEST(EchTest, AcceptedInnerHelloCarriesTheRealName) {
  struct Case {
    const char* fingerprint;
    uint16_t aead;
    bool retry;
  };
  const Case cases[] = {
      {"chrome", 0x0001, false},
      {"firefox", 0x0003, false},
      {"safari", 0x0002, false},
      // After a HelloRetryRequest the second inner hello is sealed under the same context.
      {"chrome", 0x0001, true},
      {"firefox", 0x0003, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fingerprint) + (c.retry ? " after a retry" : ""));
    const EchTestKeys ech = MakeEch(5, c.aead);
    Outcome out = EchHandshake(c.fingerprint, ech, ech, c.retry);
    ASSERT_FALSE(out.err) << out.err.text();
    EXPECT_TRUE(out.accepted);
    EXPECT_EQ(out.outer_name, "public.example");
    EXPECT_EQ(out.inner_name, "secret.example");
    EXPECT_EQ(out.verified_for, "secret.example");
    EXPECT_EQ(out.echoed, "ping");
  }
}

TEST(EchTest, RefusedHelloEndsWithTheRetryList) {
  const EchTestKeys stale = MakeEch(5, 0x0001);
  const EchTestKeys current = MakeEch(9, 0x0001);
  for (bool retry : {false, true}) {
    SCOPED_TRACE(retry ? "after a retry" : "at once");
    Outcome out = EchHandshake("chrome", stale, current, retry);
    ASSERT_TRUE(out.err);
    EXPECT_TRUE(Is(out.err, hs::ErrECHRejected)) << out.err.text();
    EXPECT_EQ(out.err.text(), "tls: server rejected ECH");
    EXPECT_FALSE(out.accepted);
    EXPECT_EQ(out.retry_configs, current.list);
    EXPECT_EQ(out.outer_name, "public.example");
    EXPECT_EQ(out.inner_name, "");
    // The refusal is authenticated for the public name, never for the hidden one.
    EXPECT_EQ(out.verified_for, "public.example");
  }
}

TEST(EchTest, ListsWithoutUsableConfigFail) {
  EchTestKeys unusable = MakeEch(5, 0x0009);  // an AEAD no one runs
  Outcome out = EchHandshake("chrome", unusable, unusable);
  ASSERT_TRUE(out.err);
  EXPECT_EQ(out.err.text(), "tls: EncryptedClientHelloConfigList contains no valid configs");
  EchTestKeys broken = MakeEch(5, 0x0001);
  broken.list.pop_back();
  out = EchHandshake("chrome", broken, broken);
  ASSERT_TRUE(out.err);
  EXPECT_EQ(out.err.text(), "tls: malformed ECHConfigList");
}

}  // namespace
}  // namespace tarsel::component::tls

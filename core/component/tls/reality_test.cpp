// The REALITY client against the engine's own REALITY test server: the token the server opens,
// the certificate that proves the key, and the failures when the server is not the one the
// key belongs to.
#include "component/tls/reality.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>

#include "common/net/conn/run_for_test.h"
#include "component/tls/handshake/codes.h"
#include "component/tls/server/reality.h"

namespace tarsel::component::tls {
namespace {

namespace nc = common::net::conn;
namespace hs = handshake;

struct KeyPair {
  std::array<uint8_t, 32> private_key{};
  std::array<uint8_t, 32> public_key{};
};

KeyPair NewX25519() {
  KeyPair k;
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
  size_t n = 32;
  EVP_PKEY_get_raw_private_key(key, k.private_key.data(), &n);
  n = 32;
  EVP_PKEY_get_raw_public_key(key, k.public_key.data(), &n);
  EVP_PKEY_free(key);
  return k;
}

// A self-signed P-256 certificate for "example.com" no system trusts.
server::Credential UntrustedCredential() {
  std::shared_ptr<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
  X509* cert = X509_new();
  X509_set_version(cert, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("example.com"), -1, -1, 0);
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  X509_set_pubkey(cert, key.get());
  X509_sign(cert, key.get(), EVP_sha256());
  hs::Bytes der(static_cast<size_t>(i2d_X509(cert, nullptr)));
  uint8_t* p = der.data();
  i2d_X509(cert, &p);
  X509_free(cert);
  return {{der}, key};
}

// What the test server saw of one connection.
struct Seen {
  std::optional<server::RealityClient> client;
  std::vector<uint16_t> groups;  // key share groups offered
  uint16_t chosen = 0;
  Error handshake;
  std::string received;
};

// One connection: a recognised client gets the REALITY certificate, any other `other`; after
// the handshake it echoes one message.
nc::Task<void> Serve(nc::ConnPtr raw, server::RealityServerConfig config, server::Credential other,
                     Seen& seen) {
  server::Conn conn(raw);
  auto message = co_await conn.ReadClientHello();
  if (!message) {
    seen.handshake = message.error();
    co_return;
  }
  auto hello = server::ParseClientHello(*message);
  if (!hello) {
    seen.handshake = hello.error();
    co_return;
  }
  for (const auto& share : hello->key_shares)
    seen.groups.push_back(share.first);
  seen.client = server::OpenRealityToken(*hello, *message, config);
  server::Credential credential = other;
  if (seen.client) credential = server::RealityCredential(seen.client->AuthKey).value();
  seen.handshake = co_await conn.Handshake(*hello, *message, credential);
  seen.chosen = conn.Group();
  if (seen.handshake) {
    raw->Close();
    co_return;
  }
  std::vector<uint8_t> buf(64);
  nc::IoResult r = co_await conn.Read(buf);
  seen.received.assign(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n));
  co_await conn.Write(std::span<const uint8_t>(buf.data(), r.n));
  raw->Close();
}

struct RealityOutcome {
  Error err;
  std::string echoed;
  Seen seen;
};

RealityOutcome Connect(const KeyPair& server_key, const std::array<uint8_t, 32>& client_view_of_key,
                       const std::string& fingerprint, bool hybrid) {
  boost::asio::io_context ioc;
  RealityOutcome out;
  nc::RunTask(ioc, [&]() -> nc::Task<void> {
    auto [client, server_end] = co_await nc::TcpPair();
    server::RealityServerConfig config;
    config.PrivateKey = server_key.private_key;
    config.ShortIds = {{0x01, 0x23, 0, 0, 0, 0, 0, 0}};
    config.MaxTimeDiff = std::chrono::seconds(60);
    boost::asio::co_spawn(co_await boost::asio::this_coro::executor,
                          Serve(server_end, config, UntrustedCredential(), out.seen),
                          boost::asio::detached);
    RealityConfig reality;
    reality.PublicKey = client_view_of_key;
    reality.ShortID = {0x01, 0x23};
    reality.SupportX25519MLKEM768 = hybrid;
    auto conn = co_await GetRealityConn(nullptr, client, "example.com", reality,
                                        GetFingerprint(fingerprint).first);
    if (!conn) {
      out.err = conn.error();
      client->Close();
      co_return;
    }
    co_await (*conn)->Write(nc::Bytes("hello"));
    std::vector<uint8_t> buf(64);
    nc::IoResult r = co_await (*conn)->Read(buf);
    out.echoed.assign(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n));
    (*conn)->Close();
  }());
  return out;
}

TEST(RealityTest, ServerReadsTheTokenAndProvesTheKey) {
  const KeyPair key = NewX25519();
  struct Case {
    const char* fingerprint;
    bool hybrid;
    bool hybrid_offered;
  };
  const Case cases[] = {
      {"chrome", false, false},
      {"chrome", true, true},
      {"firefox", false, false},
      {"safari", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fingerprint) + (c.hybrid ? " with hybrid" : ""));
    const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    RealityOutcome out = Connect(key, key.public_key, c.fingerprint, c.hybrid);
    ASSERT_FALSE(out.err) << out.err.text();
    EXPECT_FALSE(out.seen.handshake) << out.seen.handshake.text();
    EXPECT_EQ(out.echoed, "hello");
    EXPECT_EQ(out.seen.received, "hello");
    ASSERT_TRUE(out.seen.client);
    EXPECT_EQ(out.seen.client->Version, (std::array<uint8_t, 3>{1, 8, 2}));
    // Byte 3 is the time's fourth byte, zero until 2106; bytes 4-7 are the time.
    EXPECT_LT(out.seen.client->UnixTime, uint64_t{1} << 32);
    EXPECT_NEAR(static_cast<double>(out.seen.client->UnixTime), static_cast<double>(before), 2);
    EXPECT_EQ(out.seen.client->ShortID, (std::array<uint8_t, 8>{0x01, 0x23}));
    const bool offered =
        std::count(out.seen.groups.begin(), out.seen.groups.end(), hs::group::kX25519MLKEM768) > 0;
    EXPECT_EQ(offered, c.hybrid_offered);
    EXPECT_EQ(out.seen.chosen, hs::group::kX25519);
  }
}

TEST(RealityTest, AnotherServerKeyIsNotProved) {
  const KeyPair key = NewX25519();
  const KeyPair other = NewX25519();
  // The server cannot open the token and answers with a certificate no system trusts: the
  // handshake fails with the verification error, and no fallback is started.
  RealityOutcome out = Connect(key, other.public_key, "chrome", false);
  EXPECT_FALSE(out.seen.client);
  ASSERT_TRUE(out.err);
  EXPECT_NE(out.err.text().find("tls: failed to verify certificate"), std::string::npos)
      << out.err.text();
  EXPECT_FALSE(Is(out.err, ErrRealityAuthenticationFailed));
}

TEST(RealityTest, TokenPartsAndKeys) {
  // Bytes 0-2 of the big-endian time give way to 1, 8, 2; byte 3 onwards stay the time's.
  const auto token = RealityTokenPlaintext(0x0000'00AA'0102'0304, {9, 8, 7, 6, 5, 4, 3, 2});
  const std::array<uint8_t, 16> expected = {1, 8, 2, 0xAA, 1, 2, 3, 4, 9, 8, 7, 6, 5, 4, 3, 2};
  EXPECT_EQ(token, expected);
  // The key depends on the first 20 bytes of the random only.
  hs::Bytes secret(32, 5), random(32, 1);
  const auto key = RealityAuthKey(secret, random);
  EXPECT_EQ(key.size(), 32u);
  random[25] = 9;
  EXPECT_EQ(RealityAuthKey(secret, random), key);
  random[19] = 9;
  EXPECT_NE(RealityAuthKey(secret, random), key);
}

}  // namespace
}  // namespace tarsel::component::tls

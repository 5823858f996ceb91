// The QUIC server handshake against the engine's client handshake, messages handed over
// directly: a full handshake leaves a ticket, and a resuming client whose only share the
// server cannot answer gets a HelloRetryRequest, which refuses its early data. ECH: the inner
// hello is answered when a key opens it (also after a HelloRetryRequest), else the outer one
// with the retry configurations.
#include "component/tls/server/quic_handshake.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include "component/ca/keypair.h"
#include "component/ca/tls_config.h"
#include "component/tls/handshake/codes.h"
#include "component/tls/server/ech_test_keys.h"

namespace tarsel::component::tls::server {
namespace {

namespace hs = handshake;

Credential NewCredential() {
  auto pair = ca::NewRandomTLSKeyPair("p256");
  auto parsed = ca::ParseKeyPair(pair->certificate_pem, pair->key_pem);
  Credential c;
  for (const auto& cert : (*parsed)->chain) {
    unsigned char* der = nullptr;
    const int n = i2d_X509(cert.get(), &der);
    c.chain.emplace_back(der, der + n);
    OPENSSL_free(der);
  }
  EVP_PKEY* key = (*parsed)->key.get();
  EVP_PKEY_up_ref(key);
  c.key.reset(key, EVP_PKEY_free);
  return c;
}

// A QUIC client's hello with key shares for `shares` only.
hs::HelloLayout QuicLayout(std::vector<uint16_t> shares) {
  hs::HelloLayout layout = hs::DefaultHelloLayout();
  layout.session_id = false;
  layout.cipher_suites = {hs::suite::kAes128GcmSha256};
  for (auto& e : layout.extensions) {
    if (e.type == hs::extension::kSupportedVersions) e.values = {hs::version::kTls13};
    if (e.type == hs::extension::kKeyShare) e.values = shares;
  }
  layout.extensions.push_back({.type = 0x39, .data = {0x01, 0x01, 0x00}});
  return layout;
}

struct Seen {
  Error client_err;          // the first message the client refused
  bool retry = false;        // the server sent a HelloRetryRequest
  bool early_read = false;   // the server installed 0-RTT keys
  bool early_write = false;  // the client did
};

// Hands every message to the other side until neither has more to say.
Seen Pump(hs::ClientHandshake& client, QuicServerHandshake& server) {
  Seen seen;
  for (bool moved = true; moved;) {
    moved = false;
    for (auto& e : client.TakeEvents()) {
      moved = true;
      if (e.kind == hs::Event::Kind::kWriteSecret && e.level == hs::Level::kEarly)
        seen.early_write = true;
      if (e.kind == hs::Event::Kind::kSend) {
        Error err = server.Provide(e.level, e.data);
        EXPECT_FALSE(err) << err.text();
      }
    }
    for (auto& e : server.TakeEvents()) {
      moved = true;
      if (e.kind == hs::Event::Kind::kReadSecret && e.level == hs::Level::kEarly)
        seen.early_read = true;
      if (e.kind == hs::Event::Kind::kSend) {
        // A ServerHello whose random is the special value.
        seen.retry =
            seen.retry || (e.data[0] == hs::message::kServerHello &&
                           std::equal(std::begin(hs::kHelloRetryRandom),
                                      std::end(hs::kHelloRetryRandom), e.data.begin() + 6));
        Error err = client.Provide(e.level, e.data);
        if (err && !seen.client_err) seen.client_err = err;
      }
    }
  }
  return seen;
}

TEST(QuicServerHandshakeTest, HelloRetryRequestRefusesEarlyDataButResumes) {
  const Credential credential = NewCredential();
  auto tickets = std::make_shared<SessionTickets>();
  auto config = [&] {
    return QuicServerConfig{
        credential, {"test"}, {0x01, 0x01, 0x00}, tickets, [](std::span<const uint8_t>) {
          return true;
        }};
  };
  auto tls = std::make_shared<ca::TLSConfig>();
  tls->ServerName = "quic.test";
  tls->NextProtos = {"test"};
  tls->InsecureSkipVerify = true;
  tls->ClientSessionCache = ca::NewLRUClientSessionCache(2);
  const hs::ClientHandshake::SessionOptions early{.early_data = true, .quic = true};

  hs::ClientHandshake first(tls, QuicLayout({hs::group::kX25519}));
  first.SetSessionOptions(early);
  QuicServerHandshake first_server(config());
  ASSERT_FALSE(first.Start());
  const Seen full = Pump(first, first_server);
  ASSERT_FALSE(full.client_err) << full.client_err.text();
  ASSERT_TRUE(first.Done() && first_server.Done());
  EXPECT_FALSE(full.retry);
  EXPECT_FALSE(first.Resumed());
  ASSERT_TRUE(tls->ClientSessionCache->Get("quic.test")) << "no ticket";

  // Only a P-256 share, which this server does not answer: it asks for X25519.
  hs::ClientHandshake second(tls, QuicLayout({hs::group::kP256}));
  second.SetSessionOptions(early);
  QuicServerHandshake second_server(config());
  ASSERT_FALSE(second.Start());
  const Seen resumed = Pump(second, second_server);
  ASSERT_FALSE(resumed.client_err) << resumed.client_err.text();
  ASSERT_TRUE(second.Done() && second_server.Done());
  EXPECT_TRUE(resumed.retry);
  EXPECT_TRUE(resumed.early_write);
  EXPECT_FALSE(resumed.early_read);
  EXPECT_TRUE(second.EarlyDataOffered());
  EXPECT_TRUE(second.EarlyDataRefused());
  EXPECT_FALSE(second.EarlyDataAccepted());
  EXPECT_FALSE(second_server.EarlyDataAccepted());
  // The binder of the second ClientHello covered the retry: the session was resumed.
  EXPECT_TRUE(second.Resumed());
  EXPECT_TRUE(second_server.Resumed());
  EXPECT_EQ(second.KeyShareGroup(), hs::group::kX25519);
}

TEST(QuicServerHandshakeTest, EchAnswersTheInnerHelloItOpens) {
  const auto offered = testing::MakeEchTestKeys(7, "public.example");
  const auto other = testing::MakeEchTestKeys(8, "public.example");
  struct Case {
    const char* name;
    std::vector<uint16_t> shares;  // the client's key shares
    const testing::EchTestKeys* server_keys;
    bool accepted;
    bool retry;
  };
  const Case cases[] = {
      {"key opens it", {hs::group::kX25519}, &offered, true, false},
      // The second hello is sealed under the first one's context.
      {"after a HelloRetryRequest", {hs::group::kP256}, &offered, true, true},
      {"no key opens it", {hs::group::kX25519}, &other, false, false},
      {"no key, after a HelloRetryRequest", {hs::group::kP256}, &other, false, true},
  };
  const Credential credential = NewCredential();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuicServerConfig config{credential, {"test"}, {0x01, 0x01, 0x00}, nullptr, nullptr};
    const testing::EchTestKeys keys = *c.server_keys;
    int asked = 0;
    config.ech = [&asked, keys] {
      ++asked;
      return EchServerKeys{{keys.key}, keys.list};
    };
    auto tls = std::make_shared<ca::TLSConfig>();
    tls->ServerName = "secret.example";
    tls->NextProtos = {"test"};
    tls->InsecureSkipVerify = true;
    tls->EncryptedClientHelloConfigList = offered.list;
    hs::ClientHandshake client(tls, QuicLayout(c.shares));
    client.SetSessionOptions({.early_data = false, .quic = true});
    QuicServerHandshake server(config);
    ASSERT_FALSE(client.Start());
    const Seen seen = Pump(client, server);
    EXPECT_EQ(seen.retry, c.retry);
    EXPECT_EQ(asked, 1) << "keys are taken once per handshake";
    EXPECT_EQ(server.EchAccepted(), c.accepted);
    EXPECT_EQ(client.EchAccepted(), c.accepted);
    if (c.accepted) {
      EXPECT_FALSE(seen.client_err) << seen.client_err.text();
      EXPECT_TRUE(client.Done() && server.Done());
      EXPECT_TRUE(client.EchRetryConfigs().empty());
    } else {
      // The client finishes the outer handshake only to learn the configurations to retry with.
      EXPECT_TRUE(Is(seen.client_err, hs::ErrECHRejected)) << seen.client_err.text();
      EXPECT_EQ(client.EchRetryConfigs(), other.list);
    }
  }
}

}  // namespace
}  // namespace tarsel::component::tls::server

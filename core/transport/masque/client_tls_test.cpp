// The client certificate a MASQUE handshake presents: made anew for each handshake, valid
// from five minutes back for a day, on the entry's key; a certificate kept from an earlier
// handshake would expire under a long-lived adapter.
#include "transport/masque/client_tls.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <ctime>

namespace tarsel::transport::masque {
namespace {

std::chrono::system_clock::time_point ClientTlsTestTime(const ASN1_TIME* t) {
  std::tm tm{};
  EXPECT_EQ(ASN1_TIME_to_tm(t, &tm), 1);
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

std::shared_ptr<EVP_PKEY> ClientTlsTestKey() {
  return std::shared_ptr<EVP_PKEY>(EVP_EC_gen("P-256"), EVP_PKEY_free);
}

TEST(ClientTls, CertificateValidFromFiveMinutesBackForADay) {
  const auto key = ClientTlsTestKey();
  const auto now = std::chrono::system_clock::from_time_t(1'800'000'000);
  auto pair = FreshClientCertificate(key, now);
  ASSERT_TRUE(pair) << pair.error().text();
  ASSERT_EQ((*pair)->chain.size(), 1u);
  X509* cert = (*pair)->chain[0].get();
  EXPECT_EQ(ClientTlsTestTime(X509_get0_notBefore(cert)), now - std::chrono::minutes(5));
  EXPECT_EQ(ClientTlsTestTime(X509_get0_notAfter(cert)), now + std::chrono::hours(24));
  EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(cert), key.get()), 1);
  EXPECT_EQ(X509_verify(cert, key.get()), 1) << "self-signed with the entry's key";
}

TEST(ClientTls, EachHandshakeGetsItsOwnCertificate) {
  const auto key = ClientTlsTestKey();
  const auto server = ClientTlsTestKey();
  auto config = PrepareTlsConfig(key, server, "masque.test", false);
  ASSERT_TRUE(config) << config.error().text();
  ASSERT_TRUE((*config)->ClientCertificate);
  const auto before = std::chrono::system_clock::now();
  auto first = (*config)->ClientCertificate();
  auto second = (*config)->ClientCertificate();
  ASSERT_TRUE(first && second);
  X509* a = first->chain.at(0).get();
  X509* b = second->chain.at(0).get();
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(a), X509_get0_serialNumber(b)), 0);
  // Made at the handshake, not at construction: not-before follows the clock.
  const auto not_before = ClientTlsTestTime(X509_get0_notBefore(b));
  EXPECT_GE(not_before, before - std::chrono::minutes(5) - std::chrono::seconds(2));
  EXPECT_LE(not_before, std::chrono::system_clock::now() - std::chrono::minutes(5));
}

}  // namespace
}  // namespace tarsel::transport::masque

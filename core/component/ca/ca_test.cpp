#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "component/ca/cert_pool.h"
#include "component/ca/fingerprint.h"
#include "component/ca/keypair.h"
#include "component/ca/tls_config.h"
#include "constant/path.h"

namespace tarsel::component::ca {
namespace {

X509Ptr FirstCert(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509Ptr cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return cert;
}

std::string Upper(std::string s) {
  for (auto& c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string WithColons(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    if (i) out += ':';
    out += hex.substr(i, 2);
  }
  return out;
}

TEST(FingerprintTest, AcceptedFormsAndRefusals) {
  auto pair = NewRandomTLSKeyPair("p256");
  ASSERT_TRUE(pair.ok());
  auto other = NewRandomTLSKeyPair("p256");
  X509Ptr cert = FirstCert(pair->certificate_pem);
  X509Ptr other_cert = FirstCert(other->certificate_pem);
  ASSERT_EQ(pair->fingerprint, CalculateFingerprint(cert.get()));

  for (const std::string& pin :
       {pair->fingerprint, "  " + Upper(WithColons(pair->fingerprint)) + " \t"}) {
    auto check = NewFingerprintVerifier(pin, nullptr);
    ASSERT_TRUE(check.ok()) << pin;
    // A pinned leaf is accepted whatever its names.
    EXPECT_FALSE((*check)({cert.get()}, "any.name")) << pin;
    EXPECT_EQ((*check)({other_cert.get()}, "any.name").text(),
              "certificate fingerprints do not match");
  }

  struct Bad {
    std::string pin, error;
  };
  std::vector<Bad> bad = {
      {"chrome",
       "`fingerprint` is used for TLS certificate pinning. If you need to specify the browser "
       "fingerprint, use `client-fingerprint`"},
      {"chrome120", "fingerprint string decode error: encoding/hex: invalid byte: U+0068 'h'"},
      {"abcd", "fingerprint string length error,need sha256 fingerprint"},
  };
  for (const auto& b : bad) {
    auto check = NewFingerprintVerifier(b.pin, nullptr);
    ASSERT_FALSE(check.ok()) << b.pin;
    EXPECT_EQ(check.error().text(), b.error);
  }
}

TEST(CertPoolTest, AddCertificateTakesPemOrDer) {
  auto pair = NewRandomTLSKeyPair("ed25519");
  ASSERT_TRUE(pair.ok());
  X509Ptr cert = FirstCert(pair->certificate_pem);
  int len = i2d_X509(cert.get(), nullptr);
  std::string der(static_cast<size_t>(len), '\0');
  auto* p = reinterpret_cast<unsigned char*>(der.data());
  i2d_X509(cert.get(), &p);

  ResetCertificate();
  CertPool before = GetCertPool();
  EXPECT_FALSE(AddCertificate(pair->certificate_pem));
  EXPECT_FALSE(AddCertificate(der));
  EXPECT_EQ(AddCertificate("neither").text(), "add certificate failed");
  EXPECT_EQ(AddCertificate("").text(), "certificate is empty");
  EXPECT_EQ(GetCertPool(), before);
  ResetCertificate();
  EXPECT_NE(GetCertPool(), before);
}

TEST(KeyPairTest, RandomPairsByKeyType) {
  struct Case {
    std::string type;
    int id;
  };
  for (const auto& c : std::vector<Case>{{"rsa", EVP_PKEY_RSA},
                                         {"ed25519", EVP_PKEY_ED25519},
                                         {"p256", EVP_PKEY_EC},
                                         {"p384", EVP_PKEY_EC},
                                         {"P256", EVP_PKEY_RSA}}) {
    auto pair = NewRandomTLSKeyPair(c.type);
    ASSERT_TRUE(pair.ok()) << c.type;
    auto parsed = ParseKeyPair(pair->certificate_pem, pair->key_pem);
    ASSERT_TRUE(parsed.ok()) << c.type << ": " << parsed.error().text();
    EXPECT_EQ(EVP_PKEY_get_base_id((*parsed)->key.get()), c.id) << c.type;
    EXPECT_NE(pair->key_pem.find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
  }
  auto a = NewTLSKeyPairLoader("", "");
  auto b = NewTLSKeyPairLoader("", "");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(CalculateFingerprint((*a)()->chain[0].get()),
            CalculateFingerprint((*b)()->chain[0].get()));
}

TEST(KeyPairTest, WatchedFilesReloadAndKeepTheLastGoodPair) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("nv-ca-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  constant::SetHomeDir(dir.string());
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::trunc) << text;
  };
  auto first = *NewRandomTLSKeyPair("p256");
  write("c.pem", first.certificate_pem);
  write("k.pem", first.key_pem);
  auto loader = NewTLSKeyPairLoader("c.pem", "k.pem");
  ASSERT_TRUE(loader.ok()) << loader.error().text();
  auto current = [&] { return CalculateFingerprint((*loader)()->chain[0].get()); };
  EXPECT_EQ(current(), first.fingerprint);

  auto wait_for = [&](const std::string& want) {
    for (int i = 0; i < 40 && current() != want; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return current();
  };
  auto second = *NewRandomTLSKeyPair("p256");
  write("k.pem", second.key_pem);
  write("c.pem", second.certificate_pem);
  EXPECT_EQ(wait_for(second.fingerprint), second.fingerprint);

  write("c.pem", "garbage");
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(current(), second.fingerprint);

  auto outside = NewTLSKeyPairLoader("/etc/passwd", "/etc/passwd");
  ASSERT_FALSE(outside.ok());
  EXPECT_NE(outside.error().text().find("path is not subpath of home directory"),
            std::string::npos);
  EXPECT_EQ(outside.error().text().rfind("parse certificate failed, maybe format error:", 0), 0u);
  loader = Error::New("released");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarsel::component::ca

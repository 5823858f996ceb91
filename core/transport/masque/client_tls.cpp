/*
 * Turns the configured key texts into OpenSSL keys and builds from them the TLS settings of a
 * client. The settings carry callbacks that run later: one signs a new client certificate on each
 * call, the other compares the keys the server presents with the pinned one. Both callbacks hold
 * their key by shared pointer, so it lives as long as they do. Failing OpenSSL calls leave entries
 * in the thread's error queue, which are cleared here so that a later TLS call on that thread does
 * not take them for its own.
 */
#include "transport/masque/client_tls.h"

#include <openssl/bn.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include "common/convert/base64.h"

namespace tarsel::transport::masque {

const Error ErrServerKeyMismatch = Error::New(
    "x509: certificate is not valid: remote endpoint has a different public key than what we "
    "trust");
const Error ErrServerKeyNotEcdsa =
    Error::New("x509: cannot verify signature: algorithm unimplemented");

namespace {

constexpr auto kBackdate = std::chrono::minutes(5);
constexpr auto kValidity = std::chrono::hours(24);

Result<std::string> DecodeKeyText(const std::string& base64) {
  return common::convert::DecodeBase64(common::convert::kStdEncoding, base64);
}

}  // namespace

Result<std::shared_ptr<EVP_PKEY>> DecodePrivateKey(const std::string& base64) {
  auto der = DecodeKeyText(base64);
  if (!der) return Errorf("failed to decode private key: %v", der.error());
  // d2i_PrivateKey advances the pointer it is given, so it gets a copy and der's own stays put.
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  // EVP_PKEY_EC reads the SEC 1 form.
  std::shared_ptr<EVP_PKEY> key(
      d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, static_cast<long>(der->size())), EVP_PKEY_free);
  if (!key) {
    ERR_clear_error();
    return Errorf("failed to parse private key: %v", Error::New("x509: malformed EC private key"));
  }
  return key;
}

Result<std::shared_ptr<EVP_PKEY>> DecodeServerPublicKey(const std::string& base64) {
  auto der = DecodeKeyText(base64);
  if (!der) return Errorf("failed to decode public key: %v", der.error());
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  std::shared_ptr<EVP_PKEY> key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der->size())),
                                EVP_PKEY_free);
  if (!key) {
    ERR_clear_error();
    return Errorf("failed to parse public key: %v", Error::New("x509: malformed public key"));
  }
  // d2i_PUBKEY parses other kinds of key too, such as RSA, so the type needs its own check.
  if (EVP_PKEY_base_id(key.get()) != EVP_PKEY_EC)
    return Error::New("failed to assert public key as ECDSA");
  return key;
}

Result<ca::KeyPairPtr> FreshClientCertificate(const std::shared_ptr<EVP_PKEY>& key,
                                              std::chrono::system_clock::time_point now) {
  ca::X509Ptr cert(X509_new());
  // X.509 counts versions from zero: 2 means v3.
  X509_set_version(cert.get(), 2);
  uint8_t serial[16];
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear the serial fits 16 bytes as a positive DER integer; a first byte of
  // 0xff becomes 0x7f. Otherwise DER would put a zero byte in front.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  const time_t from = std::chrono::system_clock::to_time_t(now - kBackdate);
  const time_t until = std::chrono::system_clock::to_time_t(now + kValidity);
  X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, 0, const_cast<time_t*>(&from));
  X509_time_adj_ex(X509_getm_notAfter(cert.get()), 0, 0, const_cast<time_t*>(&until));
  X509_set_pubkey(cert.get(), key.get());
  // Signing comes last because the signature covers the fields set above; a change after it would
  // make the signature invalid.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
    ERR_clear_error();
    return Error::New("masque: cannot sign the client certificate");
  }
  auto pair = std::make_shared<ca::KeyPair>();
  pair->chain.push_back(std::move(cert));
  // The pair gets a reference of its own, since `key` keeps and later releases the caller's.
  EVP_PKEY_up_ref(key.get());
  pair->key.reset(key.get());
  return ca::KeyPairPtr(std::move(pair));
}

Result<ca::TLSConfigPtr> PrepareTlsConfig(std::shared_ptr<EVP_PKEY> private_key,
                                          std::shared_ptr<EVP_PKEY> server_key,
                                          std::string server_name, bool skip_cert_verify) {
  // Makes one certificate up front and drops it: a key that cannot sign is reported here with its
  // reason, while the callback below can only return null.
  if (auto probe = FreshClientCertificate(private_key, std::chrono::system_clock::now()); !probe)
    return probe.error();
  auto config = std::make_shared<ca::TLSConfig>();
  config->ServerName = std::move(server_name);
  config->NextProtos = {"h3"};
  config->ClientCertificate = [private_key]() -> ca::KeyPairPtr {
    auto pair = FreshClientCertificate(private_key, std::chrono::system_clock::now());
    return pair ? *pair : nullptr;
  };
  if (skip_cert_verify) {
    config->InsecureSkipVerify = true;
  } else {
    config->VerifyConnection = [server_key](const std::vector<X509*>& chain,
                                            const std::string&) -> Error {
      // Without this an empty chain would pass, because the loop would find nothing to object to.
      if (chain.empty()) return Error::New("tls: no peer certificates");
      // The service presents its one self-signed certificate: whatever else comes along
      // must carry the same key.
      std::vector<Error> failures;
      // Each certificate is judged, so one foreign key refuses the connection even beside the
      // right one: a chain of two with one match still gives one failure.
      for (X509* cert : chain) {
        EVP_PKEY* presented = X509_get0_pubkey(cert);
        if (presented == nullptr || EVP_PKEY_base_id(presented) != EVP_PKEY_EC) {
          failures.push_back(ErrServerKeyNotEcdsa);
        } else if (EVP_PKEY_eq(presented, server_key.get()) != 1) {
          failures.push_back(ErrServerKeyMismatch);
        }
      }
      ERR_clear_error();
      return Join(std::move(failures));
    };
  }
  ca::Option option;
  option.TLSConfig = config;
  return ca::GetTLSConfig(std::move(option));
}

}  // namespace tarsel::transport::masque

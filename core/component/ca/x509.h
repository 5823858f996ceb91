#pragma once
// Owning handles for the OpenSSL objects this package passes around.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace tarsel::component::ca {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyFree>;
// A certificate pool. OpenSSL's store locks itself, so one may be read by handshakes while a
// certificate is added.
using CertPool = std::shared_ptr<X509_STORE>;

CertPool NewCertPool();
// Adds every PEM certificate of `pem` to the pool; returns how many were added.
int AppendCertsFromPEM(X509_STORE* pool, const std::string& pem);

// A certificate chain (leaf first) with its private key.
struct KeyPair {
  std::vector<X509Ptr> chain;
  PKeyPtr key;
};
using KeyPairPtr = std::shared_ptr<const KeyPair>;

}  // namespace tarsel::component::ca

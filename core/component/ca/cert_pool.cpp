#include "component/ca/cert_pool.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/rootstore/rootstore.h"

namespace tarsel::component::ca {

namespace {

// The engine ships without a built-in bundle.
const std::string kEmbeddedBundle;

bool EnvBool(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return false;
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (std::strcmp(v, t) == 0) return true;
  }
  return false;
}

const bool kDisableEmbedCa = EnvBool("DISABLE_EMBED_CA");
const bool kDisableSystemCa = EnvBool("DISABLE_SYSTEM_CA");

std::mutex g_mu;
CertPool g_pool;

CertPool InitializeCertPool() {
  CertPool pool = NewCertPool();
  if (!kDisableSystemCa) {
    auto roots = platform::rootstore::SystemRoots();
    if (roots.use_openssl_default_paths) X509_STORE_set_default_paths(pool.get());
    for (const auto& der : roots.der) {
      const auto* p = reinterpret_cast<const unsigned char*>(der.data());
      if (X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()))) {
        X509_STORE_add_cert(pool.get(), cert);
        X509_free(cert);
      }
    }
    ERR_clear_error();
  }
  if (!kDisableEmbedCa) AppendCertsFromPEM(pool.get(), kEmbeddedBundle);
  return pool;
}

}  // namespace

CertPool GetCertPool() {
  std::lock_guard lock(g_mu);
  if (!g_pool) g_pool = InitializeCertPool();
  return g_pool;
}

Error AddCertificate(const std::string& certificate) {
  if (certificate.empty()) return Error::New("certificate is empty");
  std::lock_guard lock(g_mu);
  if (!g_pool) g_pool = InitializeCertPool();
  if (AppendCertsFromPEM(g_pool.get(), certificate) > 0) return {};
  const auto* p = reinterpret_cast<const unsigned char*>(certificate.data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(certificate.size()));
  if (cert == nullptr) {
    ERR_clear_error();
    return Error::New("add certificate failed");
  }
  X509_STORE_add_cert(g_pool.get(), cert);
  X509_free(cert);
  return {};
}

void ResetCertificate() {
  std::lock_guard lock(g_mu);
  g_pool = InitializeCertPool();
}

// The built-in bundle; a test build may name a PEM file to stand in for it.
std::string BuiltInBundle() {
#ifdef NV_TEST_SEAMS
  if (const char* file = std::getenv("NV_TEST_ZERO_TRUST_BUNDLE"); file && *file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream pem;
    pem << in.rdbuf();
    return pem.str();
  }
#endif
  return kEmbeddedBundle;
}

CertPool ZeroTrustPool() {
  static const CertPool pool = [] {
    CertPool p = NewCertPool();
    return AppendCertsFromPEM(p.get(), BuiltInBundle()) > 0 ? p : nullptr;
  }();
  return pool;
}

}  // namespace tarsel::component::ca

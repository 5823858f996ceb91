#include "component/ca/x509.h"

#include <openssl/pem.h>

namespace tarsel::component::ca {

CertPool NewCertPool() {
  return CertPool(X509_STORE_new(), StoreFree{});
}

int AppendCertsFromPEM(X509_STORE* pool, const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(pool, cert) == 1) ++added;
    X509_free(cert);
  }
  ERR_clear_error();
  BIO_free(bio);
  return added;
}

}  // namespace tarsel::component::ca

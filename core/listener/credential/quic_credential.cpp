#include "listener/credential/quic_credential.h"

#include <openssl/x509.h>

#include "component/ca/keypair.h"

namespace tarsel::listener::credential {

Result<component::tls::server::Credential> LoadQuicCredential(const std::string& certificate,
                                                              const std::string& key,
                                                              CredentialErrors errors) {
  auto loader = component::ca::NewTLSKeyPairLoader(certificate, key);
  if (!loader) return loader.error();
  component::ca::KeyPairPtr pair = (*loader)();
  if (!pair) return Error::New(errors.no_certificate);
  component::tls::server::Credential c;
  for (const auto& cert : pair->chain) {
    unsigned char* der = nullptr;
    const int n = i2d_X509(cert.get(), &der);
    if (n <= 0) return Error::New(errors.unreadable_certificate);
    c.chain.emplace_back(der, der + n);
    OPENSSL_free(der);
  }
  EVP_PKEY* pkey = pair->key.get();
  EVP_PKEY_up_ref(pkey);
  c.key.reset(pkey, EVP_PKEY_free);
  return c;
}

}  // namespace tarsel::listener::credential

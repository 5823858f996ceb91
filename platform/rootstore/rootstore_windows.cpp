// The Windows headers must come in this order.
#include <windows.h>

#include <wincrypt.h>

#include "platform/rootstore/rootstore.h"

namespace platform::rootstore {

Roots SystemRoots() {
  Roots roots;
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (store == nullptr) return roots;
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
    if (cert->dwCertEncodingType & X509_ASN_ENCODING) {
      roots.der.emplace_back(reinterpret_cast<const char*>(cert->pbCertEncoded),
                             cert->cbCertEncoded);
    }
  }
  CertCloseStore(store, 0);
  return roots;
}

}  // namespace platform::rootstore

#pragma once
// The engine's process-wide pool of trusted roots: the system's roots (unless
// DISABLE_SYSTEM_CA) plus the built-in bundle (empty; unless DISABLE_EMBED_CA), rebuilt at
// every configuration apply and extended by the user's extra certificates.
#include <string>

#include "common/errors/errors.h"
#include "component/ca/x509.h"

namespace tarsel::component::ca {

CertPool GetCertPool();
// Adds PEM certificates, or one DER certificate, to the engine pool.
Error AddCertificate(const std::string& certificate);
// Puts a freshly built pool in place; configurations made earlier keep the old one.
void ResetCertificate();
// The pool of the built-in bundle only; null while the bundle holds no certificate.
CertPool ZeroTrustPool();

}  // namespace tarsel::component::ca

#pragma once
// Completing a TLS client configuration: trusted roots, certificate pinning, verification
// against another name, and a client certificate.
#include <memory>
#include <string>

#include "common/errors/result.h"
#include "component/ca/fingerprint.h"
#include "component/ca/keypair.h"

namespace tarsel::component::ca {

// A TLS client configuration: the OpenSSL context and what each connection made from it needs.
struct TLSConfig {
  std::shared_ptr<SSL_CTX> ctx;
  std::string ServerName;
  bool InsecureSkipVerify = false;
  CertPool RootCAs;  // null: the TLS library's default roots
  // Replaces the library's chain verification when set.
  ChainCheck VerifyConnection;
  KeyPairGetter ClientCertificate;
  Clock Time;
};
using TLSConfigPtr = std::shared_ptr<TLSConfig>;

struct Option {
  TLSConfigPtr TLSConfig;
  std::string Fingerprint;
  std::string NameCertVerify;
  bool ZeroTrust = false;
  std::string Certificate;
  std::string PrivateKey;
};

Result<TLSConfigPtr> GetTLSConfig(Option opt);

// The check that verifies a chain with the configuration's roots for `name`.
ChainCheck NewNameCertVerifier(const std::string& name, CertPool roots, Clock clock);

// Builds the OpenSSL context of a completed configuration (done by GetTLSConfig) and sets up
// one client connection: server name indication, the name check and the verification.
Error PrepareClient(const TLSConfig& config, SSL* ssl);

}  // namespace tarsel::component::ca

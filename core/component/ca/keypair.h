#pragma once
// Certificate-and-key pairs: random self-signed ones, and loaders that take PEM text or files
// (files are watched and reloaded; a failed reload keeps the last good pair).
#include <functional>
#include <string>

#include "common/errors/result.h"
#include "component/ca/x509.h"

namespace tarsel::component::ca {

struct RandomKeyPair {
  std::string certificate_pem;
  std::string key_pem;
  std::string fingerprint;
};

// Key types "rsa" (2048 bits), "ed25519", "p256", "p384"; any other text gives RSA.
Result<RandomKeyPair> NewRandomTLSKeyPair(const std::string& keyType);

// Returns the current pair. Holding the getter keeps the file watcher alive.
using KeyPairGetter = std::function<KeyPairPtr()>;

// Both texts empty: a random RSA pair. Otherwise PEM text, else file paths inside the engine's
// safe directories (constant::GetPath), relative ones resolved against its home directory.
Result<KeyPairGetter> NewTLSKeyPairLoader(const std::string& certificate,
                                          const std::string& privateKey);

// A new pool of the PEM certificates in the text, else in the file it names.
Result<CertPool> LoadCertificates(const std::string& certificate);

// Parses a PEM chain and key.
Result<KeyPairPtr> ParseKeyPair(const std::string& certificate_pem, const std::string& key_pem);

}  // namespace tarsel::component::ca

#pragma once
// Certificate pinning by SHA-256 fingerprint, and verification against another name.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "component/ca/x509.h"

namespace tarsel::component::ca {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// Checks a peer chain (leaf first) for a name.
using ChainCheck = std::function<Error(const std::vector<X509*>& chain, const std::string& name)>;

// 64 lower-case hexadecimal digits of the SHA-256 of the DER bytes.
std::string CalculateFingerprint(const std::vector<uint8_t>& der);
std::string CalculateFingerprint(X509* cert);

Result<ChainCheck> NewFingerprintVerifier(const std::string& fingerprint, Clock clock);

// The standard verification of chain[0] for `name` with `roots`, the rest of the chain as
// intermediates; `partial` lets a root that is not self-signed end the chain.
Error VerifyChain(const std::vector<X509*>& chain, X509_STORE* roots, const std::string& name,
                  const Clock& clock, bool partial);

}  // namespace tarsel::component::ca

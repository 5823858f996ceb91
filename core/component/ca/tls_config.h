#pragma once
// Completing a TLS client configuration: trusted roots, certificate pinning, verification
// against another name, and a client certificate.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "component/ca/fingerprint.h"
#include "component/ca/keypair.h"

namespace tarsel::component::ca {

// Resumable sessions of the engine's own TLS client, kept per server as opaque records.
class SessionCache {
 public:
  virtual ~SessionCache() = default;
  virtual std::optional<std::vector<uint8_t>> Get(const std::string& key) = 0;
  virtual void Put(const std::string& key, std::vector<uint8_t> session) = 0;
};

// A cache of the `capacity` most recently stored sessions, safe for concurrent handshakes.
std::shared_ptr<SessionCache> NewLRUClientSessionCache(size_t capacity);

// A TLS client configuration: the OpenSSL context and what each connection made from it needs.
// The engine's own TLS client (browser ClientHellos) reads the same record and ignores `ctx`.
struct TLSConfig {
  std::shared_ptr<SSL_CTX> ctx;
  std::string ServerName;
  // Offered application protocols (ALPN), in order of preference.
  std::vector<std::string> NextProtos;
  // Null: no resumption.
  std::shared_ptr<SessionCache> ClientSessionCache;
  bool InsecureSkipVerify = false;
  CertPool RootCAs;  // null: the TLS library's default roots
  // Replaces the library's chain verification when set.
  ChainCheck VerifyConnection;
  KeyPairGetter ClientCertificate;
  Clock Time;
  // An ECHConfigList: the engine's own client then encrypts its ClientHello (TLS 1.3 only).
  std::vector<uint8_t> EncryptedClientHelloConfigList;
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

// Why the configuration's VerifyConnection refused the peer of `ssl`, once it has: the TLS
// library knows only that the application refused.
Error ConnectionCheckFailure(SSL* ssl);

// The check that verifies a chain with the configuration's roots for `name`.
ChainCheck NewNameCertVerifier(const std::string& name, CertPool roots, Clock clock);

// Builds the OpenSSL context of a completed configuration (done by GetTLSConfig) and sets up
// one client connection: server name indication, the name check and the verification.
Error PrepareClient(const TLSConfig& config, SSL* ssl);

}  // namespace tarsel::component::ca

#pragma once
// The engine's standard TLS server, for the listeners' "certificate": OpenSSL over the same
// memory buffers as the client. The certificate is asked of its loader at every handshake, so
// a rewritten certificate file serves the next client.
#include <memory>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "component/ca/fingerprint.h"
#include "component/ca/keypair.h"
#include "component/tls/client.h"

namespace tarsel::component::tls {

// What the server asks of a client's certificate.
enum class ClientAuthType {
  NoClientCert,                // none asked for
  RequestClientCert,           // asked for, not required, not verified
  RequireAnyClientCert,        // required, not verified
  VerifyClientCertIfGiven,     // verified when the client sends one
  RequireAndVerifyClientCert,  // required and verified
};

struct ServerConfig {
  ca::KeyPairGetter Certificate;
  ClientAuthType ClientAuth = ClientAuthType::NoClientCert;
  // What client certificates must chain to, for the two verifying policies.
  ca::CertPool ClientCAs;
  // Application protocols (ALPN) in the server's order of preference; empty: none offered.
  std::vector<std::string> NextProtos;
  // The time client certificates are checked at; empty: the NTP-corrected clock.
  ca::Clock Time;
};

// A configuration whose OpenSSL context is built, shared by every connection of a listener.
class ServerContext {
 public:
  static Result<std::shared_ptr<const ServerContext>> New(ServerConfig config);
  ~ServerContext();
  ServerContext(const ServerContext&) = delete;
  ServerContext& operator=(const ServerContext&) = delete;

  const ServerConfig& Config() const { return config_; }
  SSL_CTX* ctx() const { return ctx_; }

 private:
  explicit ServerContext(ServerConfig config) : config_(std::move(config)) {}
  ServerConfig config_;
  SSL_CTX* ctx_ = nullptr;
};
using ServerContextPtr = std::shared_ptr<const ServerContext>;

// The server side over `c`; the handshake runs with HandshakeContext.
Result<std::shared_ptr<Conn>> Server(common::net::conn::ConnPtr c, ServerContextPtr context);

}  // namespace tarsel::component::tls

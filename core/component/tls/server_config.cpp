#include "component/tls/server_config.h"
#include "common/ntp/clock.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <chrono>

#include "common/crypto/openssl_gcm_provider.h"

namespace tarsel::component::tls {

namespace nc = common::net::conn;

namespace {

// The listener's current pair, taken at every handshake.
int UseCurrentCertificate(SSL* ssl, void* arg) {
  const auto* context = static_cast<const ServerContext*>(arg);
  const ca::KeyPairGetter& getter = context->Config().Certificate;
  ca::KeyPairPtr pair = getter ? getter() : nullptr;
  if (!pair || pair->chain.empty() || !pair->key) return 0;
  STACK_OF(X509)* rest = sk_X509_new_null();
  for (size_t i = 1; i < pair->chain.size(); ++i)
    sk_X509_push(rest, pair->chain[i].get());
  // OpenSSL takes references of its own to the certificates and the key.
  const int ok = SSL_use_cert_and_key(ssl, pair->chain.front().get(), pair->key.get(), rest, 1);
  sk_X509_free(rest);
  return ok == 1 ? 1 : 0;
}

// The first of the server's protocols that the client offers; without one the handshake goes
// on without ALPN.
int SelectProtocol(SSL*, const unsigned char** out, unsigned char* out_size,
                   const unsigned char* offered, unsigned int offered_size, void* arg) {
  const auto* context = static_cast<const ServerContext*>(arg);
  for (const std::string& wanted : context->Config().NextProtos) {
    for (unsigned int at = 0; at < offered_size;) {
      const unsigned int size = offered[at];
      if (at + 1 + size > offered_size) break;
      if (size == wanted.size() &&
          wanted.compare(0, size, reinterpret_cast<const char*>(offered) + at + 1, size) == 0) {
        *out = offered + at + 1;
        *out_size = static_cast<unsigned char>(size);
        return SSL_TLSEXT_ERR_OK;
      }
      at += 1 + size;
    }
  }
  return SSL_TLSEXT_ERR_NOACK;
}

// The two policies that take any certificate.
int AcceptAnyCertificate(int, X509_STORE_CTX*) {
  return 1;
}

}  // namespace

Result<ServerContextPtr> ServerContext::New(ServerConfig config) {
  const bool verifies = config.ClientAuth == ClientAuthType::VerifyClientCertIfGiven ||
                        config.ClientAuth == ClientAuthType::RequireAndVerifyClientCert;
  if (verifies && !config.ClientCAs)
    return Error::New("tls: client certificates cannot be verified without authorities");
  std::shared_ptr<ServerContext> context(new ServerContext(std::move(config)));
  // Records are sealed with the project's AES-GCM where the CPU runs its wide variants.
  SSL_CTX* ctx =
      SSL_CTX_new_ex(common::crypto::WideAesGcmLibraryContext(), nullptr, TLS_server_method());
  if (ctx == nullptr) {
    ERR_clear_error();
    return Error::New("tls: cannot create a server context");
  }
  context->ctx_ = ctx;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // No resumption: every client shows its certificate (and meets the current one) afresh.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  SSL_CTX_set_num_tickets(ctx, 0);
  SSL_CTX_set_cert_cb(ctx, UseCurrentCertificate, context.get());
  if (!context->config_.NextProtos.empty())
    SSL_CTX_set_alpn_select_cb(ctx, SelectProtocol, context.get());

  switch (context->config_.ClientAuth) {
    case ClientAuthType::NoClientCert:
      SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
      break;
    case ClientAuthType::RequestClientCert:
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, AcceptAnyCertificate);
      break;
    case ClientAuthType::RequireAnyClientCert:
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                         AcceptAnyCertificate);
      break;
    case ClientAuthType::VerifyClientCertIfGiven:
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
      break;
    case ClientAuthType::RequireAndVerifyClientCert:
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
      break;
  }
  if (verifies) SSL_CTX_set1_verify_cert_store(ctx, context->config_.ClientCAs.get());
  return ServerContextPtr(std::move(context));
}

ServerContext::~ServerContext() {
  SSL_CTX_free(ctx_);
}

Result<std::shared_ptr<Conn>> Server(nc::ConnPtr c, ServerContextPtr context) {
  SSL* ssl = SSL_new(context->ctx());
  if (ssl == nullptr) {
    ERR_clear_error();
    return Error::New("tls: cannot create a connection");
  }
  SSL_set_accept_state(ssl);
  const ca::Clock& clock = context->Config().Time;
  X509_VERIFY_PARAM_set_time(SSL_get0_param(ssl), std::chrono::system_clock::to_time_t(
                                                      clock ? clock() : common::ntp::Now()));
  return std::make_shared<Conn>(std::move(c), std::move(context), ssl);
}

}  // namespace tarsel::component::tls

#include "transport/jls/server.h"

#include <openssl/x509.h>

#include "common/net/cached_conn.h"
#include "common/net/conn/layer_conn.h"
#include "common/net/recording_conn.h"
#include "common/net/relay.h"
#include "component/ca/keypair.h"
#include "transport/jls/hello_proof.h"
#include "transport/jls/rate_limited_conn.h"
#include "transport/jls/seal.h"

namespace tarsel::transport::jls {

namespace srv = component::tls::server;

const Error ErrAuthenticationFailed = Error::New("tls: jls authentication failed");
const Error ErrRelayedToFallback = Error::New("jls: connection relayed to fallback");

namespace {

// The TLS stream of an authenticated client, naming its user. Relays go past it to the TLS
// connection below.
class AuthenticatedConn final : public conn::ForwardingConn {
 public:
  AuthenticatedConn(std::shared_ptr<srv::Conn> tls, std::string user)
      : ForwardingConn(std::move(tls)), user_(std::move(user)) {}
  const std::string& User() const { return user_; }
  bool ReaderReplaceable() override { return true; }
  bool WriterReplaceable() override { return true; }

 private:
  std::string user_;
};

// "host:port" with a non-empty port; the host as it stands (brackets of an IPv6 literal off).
Result<std::string> HostOf(const std::string& address) {
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos)
    return Error::New("address " + address + ": missing port in address");
  std::string host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  else if (host.find(':') != std::string::npos)
    return Error::New("address " + address + ": too many colons in address");
  return host;
}

}  // namespace

Result<srv::Credential> NewRandomCredential() {
  auto pair = component::ca::NewRandomTLSKeyPair("p256");
  if (!pair) return Errorf("jls: generate TLS certificate: %w", pair.error());
  auto parsed = component::ca::ParseKeyPair(pair->certificate_pem, pair->key_pem);
  if (!parsed) return Errorf("jls: parse TLS certificate: %w", parsed.error());
  srv::Credential credential;
  for (const auto& cert : (*parsed)->chain) {
    unsigned char* der = nullptr;
    const int n = i2d_X509(cert.get(), &der);
    if (n <= 0) return Error::New("jls: parse TLS certificate: unreadable certificate");
    credential.chain.emplace_back(der, der + n);
    OPENSSL_free(der);
  }
  EVP_PKEY* key = (*parsed)->key.get();
  EVP_PKEY_up_ref(key);
  credential.key.reset(key, EVP_PKEY_free);
  return credential;
}

namespace {

// The visitor meets the real site: first what it already sent, then the rest both ways, the
// site's side held to the rate limit.
conn::Task<Error> RelayFallback(context::cancel::ContextPtr ctx, conn::ConnPtr c,
                                std::vector<uint8_t> recorded, const ServerConfig& config) {
  const std::string network = "tcp";
  auto site = co_await config.DialContext(std::move(ctx), network, config.Dest);
  if (!site) co_return site.error();
  // The site decides how long the visitor may stay, not a listener's handshake deadline.
  (void)c->SetReadDeadline(conn::kNoDeadline);
  conn::ConnPtr visitor = common::net::NewCachedConn(c, recorded);
  conn::ConnPtr limited = NewRateLimitedConn(*site, config.RateLimit);
  co_await common::net::Relay(visitor, limited);
  co_return ErrRelayedToFallback;
}

}  // namespace

Result<ServerConfig> NewServerConfig(const std::string& server_name, const std::string& dest,
                                     std::vector<User> users, uint64_t rate_limit, DialFunc dial,
                                     std::optional<std::vector<std::string>> alpn) {
  if (dest.empty()) return Error::New("jls: dest is required");
  auto host = HostOf(dest);
  if (!host) return Errorf("jls: invalid dest address: %w", host.error());
  if (users.empty()) return Error::New("jls: at least one user is required");
  for (const User& user : users) {
    if (user.Username.empty()) return Error::New("jls: username is required");
    if (user.Password.empty()) return Error::New("jls: password is required");
  }
  if (!dial) return Error::New("jls: dial context is required");
  auto credential = NewRandomCredential();
  if (!credential) return credential.error();
  ServerConfig config;
  config.Users = std::move(users);
  config.ServerName = server_name.empty() ? *host : server_name;
  config.NextProtos = alpn ? *alpn : std::vector<std::string>{"h2", "http/1.1"};
  config.Credential = std::move(*credential);
  config.Dest = dest;
  config.RateLimit = rate_limit;
  config.DialContext = std::move(dial);
  return config;
}

conn::Task<Result<conn::ConnPtr>> Server(context::cancel::ContextPtr ctx, conn::ConnPtr c,
                                         const ServerConfig* config) {
  if (config == nullptr) co_return Error::New("jls: nil server config");
  auto recording = std::make_shared<common::net::RecordingConn>(c);
  auto tls = std::make_shared<srv::Conn>(recording);
  auto message = co_await tls->ReadClientHello();
  const User* user = nullptr;
  std::optional<srv::ClientHelloInfo> hello;
  if (message) {
    if (auto parsed = srv::ParseClientHello(*message)) {
      hello = std::move(*parsed);
      user = AuthenticateClientHello(*hello, *message, config->Users, config->ServerName);
    }
  }
  // Nothing has been written yet: whoever this is meets the real site.
  std::vector<uint8_t> recorded = recording->TakeRecorded();
  if (user == nullptr)
    co_return co_await RelayFallback(std::move(ctx), c, std::move(recorded), *config);

  tls->SetNextProtos(config->NextProtos);
  tls->SetServerHelloSealer([user](Bytes& server_hello) {
    return SealHelloRandom(user->Username, user->Password, server_hello, true);
  });
  if (Error err = co_await tls->Handshake(*hello, *message, config->Credential)) co_return err;
  co_return conn::ConnPtr(std::make_shared<AuthenticatedConn>(tls, user->Username));
}

std::optional<std::string> UserFromConn(conn::Conn& c) {
  for (conn::Conn* layer = &c; layer != nullptr; layer = layer->Upstream()) {
    if (const auto* jls = dynamic_cast<const AuthenticatedConn*>(layer)) {
      if (jls->User().empty()) return std::nullopt;
      return jls->User();
    }
  }
  return std::nullopt;
}

}  // namespace tarsel::transport::jls

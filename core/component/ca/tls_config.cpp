#include "component/ca/tls_config.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>
#include <list>
#include <mutex>
#include <unordered_map>

#include "common/crypto/openssl_gcm_provider.h"
#include "common/ntp/clock.h"
#include "component/ca/cert_pool.h"

namespace tarsel::component::ca {

namespace {

// The configuration a connection was prepared with, for the shared context's callbacks.
int ConfigIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// The error of a connection's failed check, owned by its SSL object.
int CheckFailureIndex() {
  static const int index = SSL_get_ex_new_index(
      0, nullptr, nullptr, nullptr,
      [](void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<Error*>(ptr); });
  return index;
}

// The trust store generation a shared context belongs to: sessions are kept per generation, so
// one verified against a replaced pool is not resumed without a check against the new one.
int GenerationIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

bool IsIPLiteral(const std::string& name) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(name, ec);
  return !ec;
}

const TLSConfig* ConfigOf(SSL* ssl) {
  return ssl == nullptr ? nullptr
                        : static_cast<const TLSConfig*>(SSL_get_ex_data(ssl, ConfigIndex()));
}

int VerifyCallback(X509_STORE_CTX* store_ctx, void*) {
  auto* ssl = static_cast<SSL*>(
      X509_STORE_CTX_get_ex_data(store_ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
  const TLSConfig* config = ConfigOf(ssl);
  if (config == nullptr || !config->VerifyConnection) {
    // Nothing would read the result of a skipped verification.
    if (config != nullptr && config->InsecureSkipVerify) return 1;
    return X509_verify_cert(store_ctx);
  }
  std::vector<X509*> chain;
  chain.push_back(X509_STORE_CTX_get0_cert(store_ctx));
  if (STACK_OF(X509)* rest = X509_STORE_CTX_get0_untrusted(store_ctx)) {
    for (int i = 0; i < sk_X509_num(rest); ++i) {
      X509* c = sk_X509_value(rest, i);
      if (X509_cmp(c, chain.front()) != 0) chain.push_back(c);
    }
  }
  std::string name = config->ServerName;
  if (const char* sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) name = sni;
  if (Error err = config->VerifyConnection(chain, name)) {
    delete static_cast<Error*>(SSL_get_ex_data(ssl, CheckFailureIndex()));
    SSL_set_ex_data(ssl, CheckFailureIndex(), new Error(std::move(err)));
    X509_STORE_CTX_set_error(store_ctx, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  return 1;
}

int ClientCertCallback(SSL* ssl, void* arg) {
  const auto* config = static_cast<const TLSConfig*>(arg);
  KeyPairPtr pair = config->ClientCertificate ? config->ClientCertificate() : nullptr;
  if (!pair || pair->chain.empty()) return 1;
  SSL_use_certificate(ssl, pair->chain.front().get());
  SSL_use_PrivateKey(ssl, pair->key.get());
  for (size_t i = 1; i < pair->chain.size(); ++i) {
    SSL_add1_chain_cert(ssl, pair->chain[i].get());
  }
  return 1;
}

// Where a connection's resumable session is kept in its configuration's cache; empty: none.
std::string SessionKey(const TLSConfig& config, SSL_CTX* ctx) {
  if (!config.ClientSessionCache || config.ServerName.empty()) return {};
  const auto generation = reinterpret_cast<uintptr_t>(SSL_CTX_get_ex_data(ctx, GenerationIndex()));
  return "openssl/" + std::to_string(generation) + "/" + config.ServerName;
}

struct SessionFree {
  void operator()(SSL_SESSION* s) const { SSL_SESSION_free(s); }
};
using SessionPtr = std::unique_ptr<SSL_SESSION, SessionFree>;

// Decoding a session record parses the server's certificate and key again, which costs more
// than the resumed handshake itself; so the latest record per key is kept with its session,
// and a connection given the same record gets a copy of it instead. Copies, because OpenSSL
// marks a connection's session as not resumable when the connection ends without a
// close_notify, as the engine's connections mostly do.
class DecodedSessions {
 public:
  void Remember(const std::string& key, const std::vector<uint8_t>& record, SSL_SESSION* s) {
    SessionPtr copy(SSL_SESSION_dup(s));
    if (!copy) return;
    std::lock_guard lock(mu_);
    if (entries_.size() >= kMaxEntries && !entries_.contains(key)) entries_.clear();
    entries_[key] = Entry{record, std::move(copy)};
  }

  // The session of `record` for one connection; null when it cannot be decoded.
  SessionPtr Get(const std::string& key, const std::vector<uint8_t>& record) {
    {
      std::lock_guard lock(mu_);
      if (auto it = entries_.find(key); it != entries_.end() && it->second.record == record) {
        return SessionPtr(SSL_SESSION_dup(it->second.session.get()));
      }
    }
    const unsigned char* in = record.data();
    SessionPtr decoded(d2i_SSL_SESSION(nullptr, &in, static_cast<long>(record.size())));
    ERR_clear_error();
    if (decoded) Remember(key, record, decoded.get());
    return decoded;
  }

 private:
  static constexpr size_t kMaxEntries = 256;
  struct Entry {
    std::vector<uint8_t> record;
    SessionPtr session;
  };
  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
};

// Never destroyed: freeing sessions at exit could run after OpenSSL's own clean-up.
DecodedSessions& Decoded() {
  static auto& decoded = *new DecodedSessions;
  return decoded;
}

int NewSessionCallback(SSL* ssl, SSL_SESSION* session) {
  const TLSConfig* config = ConfigOf(ssl);
  if (config == nullptr) return 0;
  std::string key = SessionKey(*config, SSL_get_SSL_CTX(ssl));
  const int size = i2d_SSL_SESSION(session, nullptr);
  if (key.empty() || size <= 0) return 0;
  std::vector<uint8_t> record(static_cast<size_t>(size));
  unsigned char* out = record.data();
  if (i2d_SSL_SESSION(session, &out) != size) return 0;
  Decoded().Remember(key, record, session);
  config->ClientSessionCache->Put(key, std::move(record));
  return 0;  // the reference passed in is not kept
}

// A client context: everything that differs between configurations is set on each connection
// instead, so one context serves every configuration with the same trust store. Building one
// is costly (OpenSSL fetches its ciphers, groups and signature algorithms each time).
Result<std::shared_ptr<SSL_CTX>> NewClientContext(const CertPool& roots, uintptr_t generation) {
  // Records are sealed with the project's AES-GCM where the CPU runs its wide variants.
  std::shared_ptr<SSL_CTX> ctx(
      SSL_CTX_new_ex(common::crypto::WideAesGcmLibraryContext(), nullptr, TLS_client_method()),
      SSL_CTX_free);
  if (!ctx) {
    ERR_clear_error();
    return Error::New("tls: cannot create a context");
  }
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  if (roots) {
    X509_STORE_up_ref(roots.get());
    SSL_CTX_set_cert_store(ctx.get(), roots.get());
  } else {
    SSL_CTX_set_default_verify_paths(ctx.get());
  }
  SSL_CTX_set_ex_data(ctx.get(), GenerationIndex(), reinterpret_cast<void*>(generation));
  SSL_CTX_set_cert_verify_callback(ctx.get(), VerifyCallback, nullptr);
  // Sessions go to the connection's configuration, never into a cache of the shared context.
  SSL_CTX_set_session_cache_mode(ctx.get(),
                                 SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx.get(), NewSessionCallback);
  return ctx;
}

// The shared context of a trust store. A replaced pool gets a context of its own; the few
// recent ones are kept (the engine pool, the built-in bundle, the library's default roots).
Result<std::shared_ptr<SSL_CTX>> SharedClientContext(const CertPool& roots) {
  struct Entry {
    CertPool roots;  // held, so that a store's address is never reused while it is a key
    std::shared_ptr<SSL_CTX> ctx;
  };
  constexpr size_t kKept = 4;
  static std::mutex mu;
  // Never destroyed: freeing contexts at exit could run after OpenSSL's own clean-up.
  static auto& recent = *new std::list<Entry>;
  static uintptr_t generations = 0;
  std::lock_guard lock(mu);
  for (auto it = recent.begin(); it != recent.end(); ++it) {
    if (it->roots == roots) {
      recent.splice(recent.begin(), recent, it);
      return it->ctx;
    }
  }
  auto ctx = NewClientContext(roots, ++generations);
  if (!ctx) return ctx.error();
  recent.push_front(Entry{roots, *ctx});
  if (recent.size() > kKept) recent.pop_back();
  return *ctx;
}

class LRUClientSessionCache final : public SessionCache {
 public:
  explicit LRUClientSessionCache(size_t capacity) : capacity_(capacity) {}

  std::optional<std::vector<uint8_t>> Get(const std::string& key) override {
    std::lock_guard lock(mutex_);
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
  }

  void Put(const std::string& key, std::vector<uint8_t> session) override {
    std::lock_guard lock(mutex_);
    if (auto it = index_.find(key); it != index_.end()) order_.erase(it->second);
    order_.emplace_front(key, std::move(session));
    index_[key] = order_.begin();
    while (order_.size() > capacity_) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
  }

 private:
  using Entry = std::pair<std::string, std::vector<uint8_t>>;
  size_t capacity_;
  std::mutex mutex_;
  std::list<Entry> order_;
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

}  // namespace

std::shared_ptr<SessionCache> NewLRUClientSessionCache(size_t capacity) {
  return std::make_shared<LRUClientSessionCache>(capacity == 0 ? 64 : capacity);
}

ChainCheck NewNameCertVerifier(const std::string& name, CertPool roots, Clock clock) {
  return [name, roots, clock](const std::vector<X509*>& chain, const std::string&) -> Error {
    if (chain.empty()) return Error::New("tls: no peer certificates");
    if (roots) return VerifyChain(chain, roots.get(), name, clock, false);
    // Read once: decoding the library's roots costs more than the check.
    static const CertPool& defaults = *new CertPool([] {
      CertPool pool = NewCertPool();
      X509_STORE_set_default_paths(pool.get());
      ERR_clear_error();
      return pool;
    }());
    return VerifyChain(chain, defaults.get(), name, clock, false);
  };
}

Error ConnectionCheckFailure(SSL* ssl) {
  const auto* err = static_cast<const Error*>(SSL_get_ex_data(ssl, CheckFailureIndex()));
  return err == nullptr ? Error{} : *err;
}

Result<TLSConfigPtr> GetTLSConfig(Option opt) {
  TLSConfigPtr config = opt.TLSConfig ? opt.TLSConfig : std::make_shared<TLSConfig>();
  // Certificates are checked at the NTP-corrected time, so a wrong system clock does not fail
  // them.
  config->Time = [] { return common::ntp::Now(); };
  config->RootCAs = opt.ZeroTrust ? ZeroTrustPool() : GetCertPool();
  if (!opt.Fingerprint.empty()) {
    auto verifier = NewFingerprintVerifier(opt.Fingerprint, config->Time);
    if (!verifier) return verifier.error();
    ChainCheck pin = *verifier;
    std::string override_name = opt.NameCertVerify;
    config->VerifyConnection = [pin, override_name](const std::vector<X509*>& chain,
                                                    const std::string& name) {
      return pin(chain, override_name.empty() ? name : override_name);
    };
  } else if (!opt.NameCertVerify.empty()) {
    config->VerifyConnection =
        NewNameCertVerifier(opt.NameCertVerify, config->RootCAs, config->Time);
  }
  if (!opt.Certificate.empty() || !opt.PrivateKey.empty()) {
    auto loader = NewTLSKeyPairLoader(opt.Certificate, opt.PrivateKey);
    if (!loader) return loader.error();
    config->ClientCertificate = *loader;
  }

  auto ctx = SharedClientContext(config->RootCAs);
  if (!ctx) return ctx.error();
  config->ctx = *ctx;
  return config;
}

Error PrepareClient(const TLSConfig& config, SSL* ssl) {
  // The context's callbacks read the configuration, which the connection's owner keeps alive.
  SSL_set_ex_data(ssl, ConfigIndex(), const_cast<TLSConfig*>(&config));
  SSL_set_verify(
      ssl,
      config.InsecureSkipVerify && !config.VerifyConnection ? SSL_VERIFY_NONE : SSL_VERIFY_PEER,
      nullptr);
  if (config.ClientCertificate)
    SSL_set_cert_cb(ssl, ClientCertCallback, const_cast<TLSConfig*>(&config));
  if (std::string key = SessionKey(config, SSL_get_SSL_CTX(ssl)); !key.empty()) {
    if (auto record = config.ClientSessionCache->Get(key)) {
      if (SessionPtr session = Decoded().Get(key, *record)) SSL_set_session(ssl, session.get());
    }
  }
  if (!config.NextProtos.empty()) {
    std::vector<uint8_t> wire;
    for (const auto& p : config.NextProtos) {
      if (p.empty() || p.size() > 255) return Error::New("tls: invalid application protocol");
      wire.push_back(static_cast<uint8_t>(p.size()));
      wire.insert(wire.end(), p.begin(), p.end());
    }
    SSL_set_alpn_protos(ssl, wire.data(), static_cast<unsigned>(wire.size()));
  }
  // The library checks the name itself only when no connection check replaces it.
  const bool checks_name = !config.VerifyConnection && !config.InsecureSkipVerify;
  if (IsIPLiteral(config.ServerName)) {
    // Checked against the certificate's addresses and not sent: server name indication
    // carries names only.
    if (checks_name &&
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), config.ServerName.c_str()) != 1) {
      ERR_clear_error();
      return Error::New("tls: invalid server address " + config.ServerName);
    }
  } else if (!config.ServerName.empty()) {
    SSL_set_tlsext_host_name(ssl, config.ServerName.c_str());
    if (checks_name && SSL_set1_host(ssl, config.ServerName.c_str()) != 1) {
      ERR_clear_error();
      return Error::New("tls: invalid server name " + config.ServerName);
    }
  }
  // The library's own verification checks validity at the configuration's time too.
  if (config.Time) {
    X509_VERIFY_PARAM_set_time(SSL_get0_param(ssl),
                               std::chrono::system_clock::to_time_t(config.Time()));
  }
  return {};
}

}  // namespace tarsel::component::ca

#include "component/ca/tls_config.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <list>
#include <mutex>
#include <unordered_map>

#include "component/ca/cert_pool.h"
#include "ntp/clock.h"

namespace tarsel::component::ca {

namespace {

// The configuration a context belongs to, for its callbacks.
int ConfigIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

int VerifyCallback(X509_STORE_CTX* store_ctx, void* arg) {
  const auto* config = static_cast<const TLSConfig*>(arg);
  std::vector<X509*> chain;
  chain.push_back(X509_STORE_CTX_get0_cert(store_ctx));
  if (STACK_OF(X509)* rest = X509_STORE_CTX_get0_untrusted(store_ctx)) {
    for (int i = 0; i < sk_X509_num(rest); ++i) {
      X509* c = sk_X509_value(rest, i);
      if (X509_cmp(c, chain.front()) != 0) chain.push_back(c);
    }
  }
  auto* ssl = static_cast<SSL*>(
      X509_STORE_CTX_get_ex_data(store_ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
  std::string name = config->ServerName;
  if (ssl != nullptr) {
    if (const char* sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) name = sni;
  }
  if (Error err = config->VerifyConnection(chain, name)) {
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
    CertPool pool = roots;
    if (!pool) {
      pool = NewCertPool();
      X509_STORE_set_default_paths(pool.get());
    }
    return VerifyChain(chain, pool.get(), name, clock, false);
  };
}

Result<TLSConfigPtr> GetTLSConfig(Option opt) {
  TLSConfigPtr config = opt.TLSConfig ? opt.TLSConfig : std::make_shared<TLSConfig>();
  // Certificates are checked at the NTP-corrected time, so a wrong system clock does not fail
  // them.
  config->Time = [] { return ntp::Now(); };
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

  std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!ctx) return Error::New("tls: cannot create a context");
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  if (config->RootCAs) {
    X509_STORE_up_ref(config->RootCAs.get());
    SSL_CTX_set_cert_store(ctx.get(), config->RootCAs.get());
  } else {
    SSL_CTX_set_default_verify_paths(ctx.get());
  }
  // The callbacks read the configuration, which the context's owner keeps alive.
  SSL_CTX_set_ex_data(ctx.get(), ConfigIndex(), config.get());
  if (config->VerifyConnection) {
    SSL_CTX_set_cert_verify_callback(ctx.get(), VerifyCallback, config.get());
  }
  if (config->ClientCertificate) SSL_CTX_set_cert_cb(ctx.get(), ClientCertCallback, config.get());
  SSL_CTX_set_verify(
      ctx.get(),
      config->InsecureSkipVerify && !config->VerifyConnection ? SSL_VERIFY_NONE : SSL_VERIFY_PEER,
      nullptr);
  config->ctx = std::move(ctx);
  return config;
}

Error PrepareClient(const TLSConfig& config, SSL* ssl) {
  if (!config.NextProtos.empty()) {
    std::vector<uint8_t> wire;
    for (const auto& p : config.NextProtos) {
      if (p.empty() || p.size() > 255) return Error::New("tls: invalid application protocol");
      wire.push_back(static_cast<uint8_t>(p.size()));
      wire.insert(wire.end(), p.begin(), p.end());
    }
    SSL_set_alpn_protos(ssl, wire.data(), static_cast<unsigned>(wire.size()));
  }
  if (!config.ServerName.empty()) {
    SSL_set_tlsext_host_name(ssl, config.ServerName.c_str());
    // The library checks the name itself only when no connection check replaces it.
    if (!config.VerifyConnection && !config.InsecureSkipVerify &&
        SSL_set1_host(ssl, config.ServerName.c_str()) != 1) {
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

#include "component/ca/keypair.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <vector>

#include "component/ca/fingerprint.h"
#include "constant/path.h"
#include "platform/filewatch/file_watch.h"

namespace tarsel::component::ca {

namespace fs = std::filesystem;

namespace {

std::string OpenSslError(const char* what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  char buf[256];
  ERR_error_string_n(code, buf, sizeof(buf));
  return std::string(what) + ": " + buf;
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(len));
}

Result<std::string> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error::New("open " + path.string() + ": no such file or directory");
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The resolved path, or the path-safety error when it leaves the engine's safe directories.
Result<fs::path> SafePath(const std::string& text) {
  const constant::Path& path = constant::GetPath();
  if (!path.IsSafePath(text)) return path.ErrNotSafePath(path.Resolve(text));
  return fs::path(path.Resolve(text));
}

// Holds the current pair; the two files are read again whenever either changes.
class WatchedKeyPair {
 public:
  WatchedKeyPair(fs::path cert, fs::path key, KeyPairPtr first)
      : cert_(std::move(cert)), key_(std::move(key)), current_(std::move(first)) {
    for (const fs::path* file : {&cert_, &key_}) {
      std::error_code ignored;  // without a watcher the pair read at start stays in use
      if (auto watcher = platform::filewatch::Watch(
              *file, [this] { Reload(); }, platform::filewatch::kDefaultDelay, ignored))
        watchers_.push_back(std::move(watcher));
    }
  }
  ~WatchedKeyPair() {
    watchers_.clear();  // stops them (waiting for a running reload) before the members go
  }

  KeyPairPtr Get() {
    std::shared_lock lock(mu_);
    return current_;
  }

 private:
  // Both watchers call it: one at a time, so a later read never loses to an earlier one.
  void Reload() {
    std::lock_guard reloading(reload_mu_);
    auto cert = ReadFile(cert_);
    auto key = ReadFile(key_);
    if (!cert || !key) return;
    auto pair = ParseKeyPair(*cert, *key);
    if (!pair) return;  // a bad file, or a pair half replaced, keeps the last good pair
    std::unique_lock lock(mu_);
    current_ = *pair;
  }

  fs::path cert_, key_;
  std::mutex reload_mu_;
  std::shared_mutex mu_;
  KeyPairPtr current_;
  std::vector<std::unique_ptr<platform::filewatch::Watcher>> watchers_;
};

PKeyPtr GenerateKey(const std::string& keyType) {
  if (keyType == "ed25519") return PKeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (keyType == "p256") return PKeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (keyType == "p384") return PKeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384"));
  return PKeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}));
}

}  // namespace

Result<RandomKeyPair> NewRandomTLSKeyPair(const std::string& keyType) {
  PKeyPtr key = GenerateKey(keyType);
  if (!key) return Error::New(OpenSslError("generate key"));
  X509Ptr cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  constexpr long kYear = 365L * 24 * 3600;
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kYear);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), kYear);
  X509_set_pubkey(cert.get(), key.get());
  // Ed25519 signs without a separate digest.
  const EVP_MD* md = keyType == "ed25519" ? nullptr : EVP_sha256();
  if (X509_sign(cert.get(), key.get(), md) <= 0) return Error::New(OpenSslError("sign"));

  BIO* cert_bio = BIO_new(BIO_s_mem());
  BIO* key_bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(cert_bio, cert.get());
  PEM_write_bio_PrivateKey(key_bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  RandomKeyPair out{BioText(cert_bio), BioText(key_bio), CalculateFingerprint(cert.get())};
  BIO_free(cert_bio);
  BIO_free(key_bio);
  return out;
}

Result<KeyPairPtr> ParseKeyPair(const std::string& certificate_pem, const std::string& key_pem) {
  auto pair = std::make_shared<KeyPair>();
  BIO* bio = BIO_new_mem_buf(certificate_pem.data(), static_cast<int>(certificate_pem.size()));
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    pair->chain.emplace_back(cert);
  }
  BIO_free(bio);
  ERR_clear_error();
  if (pair->chain.empty())
    return Error::New("tls: failed to find any PEM data in certificate input");
  bio = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
  pair->key.reset(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  ERR_clear_error();
  if (!pair->key) return Error::New("tls: failed to find any PEM data in key input");
  if (X509_check_private_key(pair->chain.front().get(), pair->key.get()) != 1) {
    ERR_clear_error();
    return Error::New("tls: private key does not match public key");
  }
  return KeyPairPtr(std::move(pair));
}

Result<KeyPairGetter> NewTLSKeyPairLoader(const std::string& certificate,
                                          const std::string& privateKey) {
  std::string cert_text = certificate, key_text = privateKey;
  if (cert_text.empty() && key_text.empty()) {
    auto random = NewRandomTLSKeyPair("rsa");
    if (!random) return random.error();
    cert_text = random->certificate_pem;
    key_text = random->key_pem;
  }
  auto parsed = ParseKeyPair(cert_text, key_text);
  if (parsed) {
    KeyPairPtr fixed = *parsed;
    return KeyPairGetter([fixed] { return fixed; });
  }
  Error path_err;
  auto cert_path = SafePath(cert_text);
  auto key_path = cert_path ? SafePath(key_text) : Result<fs::path>(cert_path.error());
  KeyPairPtr loaded;
  if (!cert_path) {
    path_err = cert_path.error();
  } else if (!key_path) {
    path_err = key_path.error();
  } else {
    auto cert_file = ReadFile(*cert_path);
    auto key_file = ReadFile(*key_path);
    if (!cert_file) {
      path_err = cert_file.error();
    } else if (!key_file) {
      path_err = key_file.error();
    } else if (auto pair = ParseKeyPair(*cert_file, *key_file); !pair) {
      path_err = pair.error();
    } else {
      loaded = *pair;
    }
  }
  if (path_err) {
    return Error::New(Sprintf("parse certificate failed, maybe format error:%s, or path error: %s",
                              parsed.error().text(), path_err.text()));
  }
  auto watched = std::make_shared<WatchedKeyPair>(*cert_path, *key_path, loaded);
  return KeyPairGetter([watched] { return watched->Get(); });
}

Result<CertPool> LoadCertificates(const std::string& certificate) {
  CertPool pool = NewCertPool();
  if (AppendCertsFromPEM(pool.get(), certificate) > 0) return pool;
  Error format_err = Error::New("invalid certificate: " + certificate);
  Error path_err;
  auto path = SafePath(certificate);
  if (!path) {
    path_err = path.error();
  } else if (auto content = ReadFile(*path); !content) {
    path_err = content.error();
  } else if (AppendCertsFromPEM(pool.get(), *content) > 0) {
    return pool;
  } else {
    path_err = Error::New("no certificate in " + path->string());
  }
  return Error::New(Sprintf("parse certificate failed, maybe format error:%s, or path error: %s",
                            format_err.text(), path_err.text()));
}

}  // namespace tarsel::component::ca

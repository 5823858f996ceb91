#include "app/storage/profile_vault.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace nerovik::storage {
namespace {

const std::string kVaultKey = "profile_vault_key";
constexpr int kKeyBytes = 32;

}  // namespace

ProfileVault& ProfileVault::instance() {
  static ProfileVault vault(CredentialStore::shared());
  return vault;
}

QByteArray ProfileVault::newKey() {
  QByteArray key(kKeyBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeyBytes) != 1) {
    throw std::runtime_error("secure random generator failed");
  }
  return key;
}

QByteArray ProfileVault::cipher() {
  if (!key_) key_ = loadKey();
  return *key_;
}

QByteArray ProfileVault::loadKey() {
  std::optional<std::string> stored = credentials_.read(kVaultKey);
  if (!stored || stored->empty()) {
    stored = newKey().toBase64().toStdString();
    credentials_.write(stored, kVaultKey);
  }
  auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(*stored),
                                                QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.size() != kKeyBytes) {
    throw std::runtime_error("profile vault key is damaged");
  }
  return decoded.decoded;
}

}  // namespace nerovik::storage

/*
 * Seals profile texts for the disk and opens them again with one AES key kept in the credential
 * store. Sealing runs from the key through encryptCbc to base64 behind a marker; opening looks at
 * the marker first and returns unmarked text before a key is fetched. The key is loaded on first
 * need and then held by the vault object. sealWith touches no member, so work on other threads is
 * handed the key bytes instead of the vault.
 */
#include "app/storage/profile_vault.h"

#include <openssl/evp.h>
#include <QRandomGenerator>
#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "app/shell/app_log.h"
#include "app/shell/base64_text.h"
#include "app/shell/subscription_cipher.h"
#include "app/shell/ui_language.h"

namespace nerovik::storage {
namespace {

const std::string kVaultKey = "profile_vault_key";
constexpr int kKeyBytes = 32;
constexpr int kIvBytes = 16;
constexpr std::string_view kSealMark = "NVV1.";

// The operating system's generator: sealing runs on pool threads, where RAND_bytes would make
// OpenSSL a generator per thread that its clean-up at exit can miss when a pool thread ends late.
QByteArray randomBytes(int count) {
  QByteArray bytes(count, '\0');
  QRandomGenerator* system = QRandomGenerator::system();
  for (int i = 0; i < count; i += 4) {
    const quint32 word = system->generate();
    // Each turn yields four bytes and the last copy is cut to what is left: a count of 6 copies 4
    // bytes, then 2.
    std::memcpy(bytes.data() + i, &word, static_cast<size_t>(std::min(4, count - i)));
  }
  return bytes;
}

// AES-256-CBC with PKCS#7 padding; the output is the IV followed by the cipher text.
QByteArray encryptCbc(const QByteArray& key, const QByteArray& plain) {
  QByteArray out = randomBytes(kIvBytes);
  // Padding adds 1 to 16 bytes, so one spare block is enough. 16 plain bytes reserve 48 and fill
  // all of them (IV 16, cipher text 32); 1 plain byte reserves 33 and fills 32.
  out.resize(kIvBytes + plain.size() + kIvBytes);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                          EVP_CIPHER_CTX_free);
  // Taken only after the resize, which may move the buffer.
  auto* iv = reinterpret_cast<unsigned char*>(out.data());
  unsigned char* cipherText = iv + kIvBytes;
  int written = 0;
  int last = 0;
  if (!context ||
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.constData()), iv) != 1 ||
      EVP_EncryptUpdate(context.get(), cipherText, &written,
                        reinterpret_cast<const unsigned char*>(plain.constData()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), cipherText + written, &last) != 1) {
    throw std::runtime_error("profile vault cannot encrypt");
  }
  out.resize(kIvBytes + written + last);
  return out;
}

}  // namespace

ProfileVault& ProfileVault::instance() {
  static ProfileVault vault(CredentialStore::shared());
  return vault;
}

QByteArray ProfileVault::newKey() {
  return randomBytes(kKeyBytes);
}

QByteArray ProfileVault::seal(const QByteArray& plain) {
  return sealWith(cipher(), plain);
}

QByteArray ProfileVault::sealWith(const QByteArray& key, const QByteArray& plain) {
  const QByteArray raw = encryptCbc(key, plain);
  // Encoded straight after the mark: no second copy of a sealed text of megabytes.
  const auto mark = static_cast<qsizetype>(kSealMark.size());
  // Left unfilled because the two writes below cover it: the mark, then the base64 text.
  QByteArray sealed(mark + shell::base64Length(raw.size()), Qt::Uninitialized);
  std::memcpy(sealed.data(), kSealMark.data(), kSealMark.size());
  shell::encodeBase64(raw, sealed.data() + mark);
  return sealed;
}

QString ProfileVault::open(const QString& text) {
  if (!text.startsWith(QLatin1String(kSealMark.data(), kSealMark.size()))) return text;
  // Fetched outside the check below, so a key failure is not reported as a damaged file.
  const QByteArray key = cipher();
  // The same IV-first AES-CBC form as the subscription payload, under the vault's key.
  const auto plain = shell::SubscriptionCipher(key).decrypt(text.mid(kSealMark.size()).trimmed());
  if (!plain) {
    shell::AppLog::log(QStringLiteral("vault: cannot open profile file: ") +
                       QStringLiteral("not a valid sealed text"));
    throw VaultOpenError(shell::pickText(QStringLiteral("本地订阅文件无法读取，请刷新订阅"),
                                         QStringLiteral("The local subscription file cannot be "
                                                        "read, please refresh the subscription"))
                             .toStdString());
  }
  return *plain;
}

QByteArray ProfileVault::cipher() {
  if (!key_) key_ = loadKey();
  return *key_;
}

QByteArray ProfileVault::loadKey() {
  std::optional<std::string> stored = credentials_.read(kVaultKey);
  if (!stored || stored->empty()) {
    stored = newKey().toBase64().toStdString();
    // Stored before it is returned, so when the write throws, nothing gets sealed under a key that
    // was not kept.
    credentials_.write(stored, kVaultKey);
  }
  auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(*stored),
                                                QByteArray::AbortOnBase64DecodingErrors);
  // Only a missing or empty key is replaced. A damaged one is an error, since a new key would
  // leave the files sealed under the old one unreadable.
  if (!decoded || decoded.decoded.size() != kKeyBytes) {
    throw std::runtime_error("profile vault key is damaged");
  }
  return decoded.decoded;
}

}  // namespace nerovik::storage

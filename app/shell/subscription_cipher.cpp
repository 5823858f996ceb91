#include "app/shell/subscription_cipher.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "app/shell/app_errors.h"
#include "app/shell/base64_text.h"
#include "app/shell/payload_key.h"

namespace nerovik::shell {
namespace {

constexpr int kIvBytes = 16;

const EVP_CIPHER* cbcCipherFor(qsizetype keyBytes) {
  switch (keyBytes) {
    case 16:
      return EVP_aes_128_cbc();
    case 24:
      return EVP_aes_192_cbc();
    case 32:
      return EVP_aes_256_cbc();
    default:
      return nullptr;
  }
}

// Decrypts in place, so a large payload needs no second buffer: the plain text is left right
// after the IV. Gives its length, none when the key or the padding is wrong.
std::optional<int> decryptCbcInPlace(const QByteArray& key, QByteArray& ivAndCipherText) {
  const EVP_CIPHER* cipher = cbcCipherFor(key.size());
  if (cipher == nullptr) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                          EVP_CIPHER_CTX_free);
  auto* bytes = reinterpret_cast<unsigned char*>(ivAndCipherText.data());
  if (!context ||
      EVP_DecryptInit_ex(context.get(), cipher, nullptr,
                         reinterpret_cast<const unsigned char*>(key.constData()), bytes) != 1) {
    return std::nullopt;
  }
  unsigned char* text = bytes + kIvBytes;
  int written = 0;
  int last = 0;
  if (EVP_DecryptUpdate(context.get(), text, &written, text,
                        static_cast<int>(ivAndCipherText.size() - kIvBytes)) != 1 ||
      EVP_DecryptFinal_ex(context.get(), text + written, &last) != 1) {
    return std::nullopt;
  }
  return written + last;
}

// The plain text of decoded IV and cipher text, checked to be UTF-8.
std::optional<QByteArrayView> decryptDecoded(const QByteArray& key,
                                             std::optional<QByteArray>& decoded) {
  if (key.isEmpty() || !decoded || decoded->size() <= kIvBytes) return std::nullopt;
  const auto length = decryptCbcInPlace(key, *decoded);
  if (!length) return std::nullopt;
  const QByteArrayView plain(decoded->constData() + kIvBytes, *length);
  // Checked first: a decoder that reports errors takes Qt's slow path on non-ASCII text.
  if (!plain.isValidUtf8()) return std::nullopt;
  return plain;
}

bool isBlank(const QString& text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

// Looks at the bytes up to the first that is neither ASCII white space nor outside ASCII; only
// a text whose start is all such bytes is decoded to ask Unicode.
bool isBlankUtf8(QByteArrayView text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 128) return isBlank(QString::fromUtf8(text));
    if (u != ' ' && (u < '\t' || u > '\r')) return false;
  }
  return true;
}

}  // namespace

SubscriptionCipher::SubscriptionCipher(QByteArray key)
    : key_(cbcCipherFor(key.size()) ? std::move(key) : QByteArray()) {}

const SubscriptionCipher& SubscriptionCipher::payload() {
  static const SubscriptionCipher cipher(subscriptionPayloadKey());
  return cipher;
}

bool SubscriptionCipher::looksEncrypted(const QString& text) {
  // Only base64 characters: that also rules out JSON ("{", "["), comments ("#"), YAML keys
  // such as "proxies:" and several lines, so one pass over the text decides.
  const QString t = text.trimmed();
  return !t.isEmpty() && isBase64Text(t);
}

bool SubscriptionCipher::looksEncryptedBytes(QByteArrayView bytes) {
  const QByteArrayView t = bytes.trimmed();
  return !t.isEmpty() && isBase64Text(t);
}

std::optional<QString> SubscriptionCipher::decrypt(const QString& text) const {
  if (key_.isEmpty()) return std::nullopt;
  auto decoded = decodeBase64IgnoringSpace(text);
  const auto plain = decryptDecoded(key_, decoded);
  if (!plain) return std::nullopt;
  return QString::fromUtf8(*plain);
}

std::optional<std::string> SubscriptionCipher::decryptToUtf8(QByteArrayView text) const {
  if (key_.isEmpty()) return std::nullopt;
  auto decoded = decodeBase64IgnoringSpace(text);
  const auto plain = decryptDecoded(key_, decoded);
  if (!plain) return std::nullopt;
  return std::string(plain->data(), static_cast<std::size_t>(plain->size()));
}

QString SubscriptionCipher::decryptOrPass(const QString& text) const {
  const QString t = text.trimmed();
  if (!looksEncrypted(t)) return t;
  return decryptEncrypted(t);
}

QString SubscriptionCipher::decryptEncrypted(const QString& text) const {
  const auto plain = decrypt(text);
  if (!plain || isBlank(*plain)) throw FormatError(kPayloadDecryptFailed);
  return *plain;
}

std::string SubscriptionCipher::decryptEncryptedToUtf8(QByteArrayView bytes) const {
  auto plain = decryptToUtf8(bytes.trimmed());
  if (!plain || isBlankUtf8(*plain)) throw FormatError(kPayloadDecryptFailed);
  return std::move(*plain);
}

}  // namespace nerovik::shell

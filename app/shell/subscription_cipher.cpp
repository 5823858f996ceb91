#include "app/shell/subscription_cipher.h"

#include <openssl/evp.h>

#include <QStringDecoder>
#include <memory>

#include "app/shell/app_errors.h"
#include "app/shell/key_pieces.h"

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

std::optional<QByteArray> decryptCbc(const QByteArray& key, const QByteArray& ivAndCipherText) {
  const EVP_CIPHER* cipher = cbcCipherFor(key.size());
  if (cipher == nullptr) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                          EVP_CIPHER_CTX_free);
  const auto* bytes = reinterpret_cast<const unsigned char*>(ivAndCipherText.constData());
  if (!context ||
      EVP_DecryptInit_ex(context.get(), cipher, nullptr,
                         reinterpret_cast<const unsigned char*>(key.constData()), bytes) != 1) {
    return std::nullopt;
  }
  const int cipherBytes = static_cast<int>(ivAndCipherText.size() - kIvBytes);
  QByteArray plain(cipherBytes + EVP_MAX_BLOCK_LENGTH, Qt::Uninitialized);
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  int written = 0;
  int last = 0;
  if (EVP_DecryptUpdate(context.get(), out, &written, bytes + kIvBytes, cipherBytes) != 1 ||
      EVP_DecryptFinal_ex(context.get(), out + written, &last) != 1) {
    return std::nullopt;
  }
  plain.truncate(written + last);
  return plain;
}

bool isBase64Character(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') ||
         u == u'+' || u == u'/' || u == u'=';
}

}  // namespace

SubscriptionCipher::SubscriptionCipher(QByteArray key)
    : key_(cbcCipherFor(key.size()) ? std::move(key) : QByteArray()) {}

const SubscriptionCipher& SubscriptionCipher::payload() {
  static const SubscriptionCipher cipher(subscriptionPayloadKey());
  return cipher;
}

bool SubscriptionCipher::looksEncrypted(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty() || t.startsWith(u'{') || t.startsWith(u'[') || t.startsWith(u'#')) return false;
  if (t.contains(u'\n') || t.contains(QLatin1String("proxies:")) ||
      t.contains(QLatin1String("proxy-groups:")) || t.contains(QLatin1String("rules:"))) {
    return false;
  }
  return std::all_of(t.begin(), t.end(), isBase64Character);
}

std::optional<QString> SubscriptionCipher::decrypt(const QString& text) const {
  if (key_.isEmpty()) return std::nullopt;
  QByteArray base64;
  base64.reserve(text.size());
  for (QChar c : text) {
    if (c.isSpace()) continue;
    // Anything beyond Latin-1 cannot be base64; let the decoder refuse it.
    base64.append(c.unicode() < 0x80 ? static_cast<char>(c.unicode()) : '!');
  }
  const auto decoded =
      QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.size() <= kIvBytes) return std::nullopt;
  const auto plain = decryptCbc(key_, decoded.decoded);
  if (!plain) return std::nullopt;
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString result = utf8.decode(*plain);
  if (utf8.hasError()) return std::nullopt;
  return result;
}

QString SubscriptionCipher::decryptOrPass(const QString& text) const {
  const QString t = text.trimmed();
  if (!looksEncrypted(t)) return t;
  const auto plain = decrypt(t);
  if (!plain || plain->trimmed().isEmpty()) {
    throw FormatError(kPayloadDecryptFailed);
  }
  return *plain;
}

}  // namespace nerovik::shell

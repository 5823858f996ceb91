// Feeds arbitrary downloaded texts to the payload decoder: recognising the encrypted form,
// base64, AES-CBC with its padding and the UTF-8 check must refuse garbage without a crash.
#include <cstddef>
#include <cstdint>

#include "app/shell/app_errors.h"
#include "app/shell/subscription_cipher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using nerovik::shell::SubscriptionCipher;
  static const SubscriptionCipher cipher(QByteArray("0123456789abcdef0123456789abcdef"));
  const QString text =
      QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  SubscriptionCipher::looksEncrypted(text);
  cipher.decrypt(text);
  try {
    cipher.decryptOrPass(text);
  } catch (const nerovik::shell::FormatError&) {
  }
  // Base64 of raw bytes reaches the cipher itself: the first 16 bytes as the IV, the rest as the
  // cipher text.
  cipher.decrypt(QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)).toBase64()));
  return 0;
}

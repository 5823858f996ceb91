#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>
#include <string>

namespace nerovik::shell {

// What the user reads when a payload that looks encrypted does not decrypt.
inline constexpr const char* kPayloadDecryptFailed = "订阅数据解密失败，请刷新订阅或联系客服";

// The encrypted form in which the subscription service and the bootstrap configuration may send
// their content: standard base64 (white space ignored) of a 16-byte IV followed by AES-CBC
// cipher text with PKCS#7 padding; the plain text is UTF-8.
class SubscriptionCipher {
 public:
  // A key of other than 16, 24 or 32 bytes decrypts nothing.
  explicit SubscriptionCipher(QByteArray key);
  // With the key given to the build.
  static const SubscriptionCipher& payload();

  // Plain configuration texts (JSON, YAML, comments, several lines) are not encrypted; a single
  // run of base64 characters is.
  static bool looksEncrypted(const QString& text);
  // The same for UTF-8 bytes trimmed of ASCII white space only: whatever it finds encrypted the
  // text form does too (a text framed by other white space is left to the text form).
  static bool looksEncryptedBytes(QByteArrayView bytes);
  // None when there is no key, the text is not base64, is too short, does not decrypt, or the
  // result is not UTF-8.
  std::optional<QString> decrypt(const QString& text) const;
  // The same as UTF-8 bytes, for base64 given as ASCII bytes.
  std::optional<std::string> decryptToUtf8(QByteArrayView text) const;
  // The trimmed text when it does not look encrypted, else its plain text. Throws FormatError
  // with the user's message when it does not decrypt or decrypts to blank.
  QString decryptOrPass(const QString& text) const;
  // decryptOrPass for a trimmed text already known to look encrypted: one pass over a large
  // payload fewer.
  QString decryptEncrypted(const QString& text) const;
  // decryptEncrypted for bytes that look encrypted, as UTF-8 bytes.
  std::string decryptEncryptedToUtf8(QByteArrayView bytes) const;

 private:
  QByteArray key_;
};

}  // namespace nerovik::shell

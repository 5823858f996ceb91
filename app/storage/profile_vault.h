#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "app/storage/credential_store.h"

namespace nerovik::storage {

// A sealed profile file that does not open (damaged, or sealed under a key that is gone). Its
// message is the user's text; the reason was logged.
class VaultOpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The key that seals profile files on disk. It is made once, kept in the credential store under
// "profile_vault_key" (base64 of 32 random bytes) and cached for the run.
class ProfileVault {
 public:
  explicit ProfileVault(CredentialStore& credentials) : credentials_(credentials) {}

  // The process-wide vault over the shared credential store.
  static ProfileVault& instance();

  // The key bytes: the cached ones, else loaded (or made and stored) now. A failure is passed
  // on and not cached, so the next call tries again.
  QByteArray cipher();

  // "NVV1." followed by base64 of a fresh random IV and the AES-256-CBC cipher text (PKCS#7) of
  // `plain`, as UTF-8 bytes. A key failure is passed on.
  QByteArray seal(const QByteArray& plain);
  // seal under a key taken from cipher(): needs no credential store, so any thread may call it.
  static QByteArray sealWith(const QByteArray& key, const QByteArray& plain);
  // The plain text of a sealed text; a text that is not sealed is given back unchanged (files
  // written before the vault existed). Throws VaultOpenError when a sealed text does not open,
  // and passes a key failure on unchanged.
  QString open(const QString& text);

  // A profile text sealed by the vault starts with "NVV1.", exactly there and in that case.
  static bool isSealed(std::string_view text) { return text.starts_with("NVV1."); }
  // 32 bytes from the system's cryptographically secure generator.
  static QByteArray newKey();

 private:
  QByteArray loadKey();

  CredentialStore& credentials_;
  std::optional<QByteArray> key_;
};

}  // namespace nerovik::storage

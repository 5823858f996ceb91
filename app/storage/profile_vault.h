#pragma once

#include <QByteArray>
#include <optional>
#include <string_view>

#include "app/storage/credential_store.h"

namespace nerovik::storage {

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

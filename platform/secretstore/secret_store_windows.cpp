#include <windows.h>

// After windows.h, whose types it uses.
#include <wincred.h>

#include <string>

#include "platform/secretstore/secret_store.h"
#include "platform/wintext/wide_text_windows.h"

namespace nerovik::platform::secretstore {
namespace {

// One generic credential per key, so keys never share a blob.
std::wstring TargetName(const std::string& key) {
  return L"Nerovik/" + ::platform::wintext::WidenUtf8(key);
}

[[noreturn]] void Fail(const char* call, DWORD code) {
  throw SecretStoreError(std::string("credential manager: ") + call + " failed with error " +
                         std::to_string(code));
}

class WindowsSecretStore final : public SecretStore {
 public:
  std::optional<std::string> Read(const std::string& key) override {
    std::wstring target = TargetName(key);
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
      DWORD code = GetLastError();
      if (code == ERROR_NOT_FOUND) return std::nullopt;
      Fail("CredReadW", code);
    }
    std::string value(reinterpret_cast<const char*>(credential->CredentialBlob),
                      credential->CredentialBlobSize);
    SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    CredFree(credential);
    return value;
  }

  void Write(const std::string& key, const std::string& value) override {
    std::wstring target = TargetName(key);
    std::wstring user = L"Nerovik";
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user.data();
    // The value is stored as its UTF-8 bytes; the credential blob is opaque to the system.
    credential.CredentialBlobSize = static_cast<DWORD>(value.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(value.data()));
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    if (!CredWriteW(&credential, 0)) Fail("CredWriteW", GetLastError());
  }

  void Delete(const std::string& key) override {
    std::wstring target = TargetName(key);
    if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
      DWORD code = GetLastError();
      if (code != ERROR_NOT_FOUND) Fail("CredDeleteW", code);
    }
  }
};

}  // namespace

std::unique_ptr<SecretStore> NewSystemSecretStore() {
  return std::make_unique<WindowsSecretStore>();
}

}  // namespace nerovik::platform::secretstore

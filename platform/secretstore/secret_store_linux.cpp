#include <libsecret/secret.h>

#include "platform/secretstore/secret_store.h"

namespace nerovik::platform::secretstore {
namespace {

// Items are found by the attribute "key" inside the application's own schema, so other
// programs' items with a "key" attribute never match.
const SecretSchema* Schema() {
  static const SecretSchema schema = {
      "org.nerovik.Nerovik",
      SECRET_SCHEMA_NONE,
      {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

[[noreturn]] void Fail(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  throw SecretStoreError("secret service: " + text);
}

class LinuxSecretStore final : public SecretStore {
 public:
  std::optional<std::string> Read(const std::string& key) override {
    GError* error = nullptr;
    gchar* secret =
        secret_password_lookup_sync(Schema(), nullptr, &error, "key", key.c_str(), nullptr);
    if (error != nullptr) Fail(error);
    if (secret == nullptr) return std::nullopt;
    std::string value(secret);
    secret_password_free(secret);  // wipes the copy before freeing it
    return value;
  }

  void Write(const std::string& key, const std::string& value) override {
    GError* error = nullptr;
    const std::string label = "Nerovik " + key;
    secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                               nullptr, &error, "key", key.c_str(), nullptr);
    if (error != nullptr) Fail(error);
  }

  void Delete(const std::string& key) override {
    GError* error = nullptr;
    secret_password_clear_sync(Schema(), nullptr, &error, "key", key.c_str(), nullptr);
    if (error != nullptr) Fail(error);
  }
};

}  // namespace

std::unique_ptr<SecretStore> NewSystemSecretStore() {
  return std::make_unique<LinuxSecretStore>();
}

}  // namespace nerovik::platform::secretstore

#pragma once
// Test double: a map in memory that fails every call while `failing` is set, and counts the
// calls, so tests can see whether a caller touched the store at all.
#include <map>

#include "platform/secretstore/secret_store.h"

namespace nerovik::platform::secretstore {

class FakeSecretStore final : public SecretStore {
 public:
  std::optional<std::string> Read(const std::string& key) override {
    Call();
    auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    return found->second;
  }
  void Write(const std::string& key, const std::string& value) override {
    Call();
    values[key] = value;
  }
  void Delete(const std::string& key) override {
    Call();
    values.erase(key);
  }

  std::map<std::string, std::string> values;
  bool failing = false;
  int calls = 0;

 private:
  void Call() {
    ++calls;
    if (failing) throw SecretStoreError("secret store unavailable");
  }
};

}  // namespace nerovik::platform::secretstore

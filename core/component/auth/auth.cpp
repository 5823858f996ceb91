#include "component/auth/auth.h"

#include <openssl/crypto.h>

namespace tarsel::component::auth {

namespace {

class InMemoryAuthenticator final : public Authenticator {
 public:
  explicit InMemoryAuthenticator(const std::vector<AuthUser>& users) {
    for (const auto& u : users) {
      storage_[u.User] = u.Pass;
      usernames_.push_back(u.User);
    }
  }

  // The password comparison takes the same time wherever the texts differ.
  bool Verify(const std::string& user, const std::string& pass) const override {
    auto it = storage_.find(user);
    if (it == storage_.end()) return false;
    const std::string& stored = it->second;
    if (stored.size() != pass.size()) return false;
    return CRYPTO_memcmp(stored.data(), pass.data(), stored.size()) == 0;
  }
  std::vector<std::string> Users() const override { return usernames_; }

 private:
  std::map<std::string, std::string> storage_;
  std::vector<std::string> usernames_;
};

class AlwaysValidAuthenticator final : public Authenticator {
 public:
  bool Verify(const std::string&, const std::string&) const override { return true; }
  std::vector<std::string> Users() const override { return {}; }
};

}  // namespace

AuthenticatorPtr NewAuthenticator(const std::vector<AuthUser>& users) {
  if (users.empty()) return nullptr;
  return std::make_shared<InMemoryAuthenticator>(users);
}

AuthenticatorPtr AlwaysValid() {
  return std::make_shared<AlwaysValidAuthenticator>();
}

}  // namespace tarsel::component::auth

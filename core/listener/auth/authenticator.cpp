#include "listener/auth/authenticator.h"

#include <mutex>

namespace tarsel::listener::auth {
namespace {

class MapAuthenticator final : public Authenticator {
 public:
  explicit MapAuthenticator(const std::vector<AuthUser>& users) {
    for (const auto& u : users) {
      if (!passwords_.contains(u.User)) order_.push_back(u.User);
      passwords_[u.User] = u.Pass;
    }
  }
  bool Verify(const std::string& user, const std::string& pass) const override {
    auto it = passwords_.find(user);
    return it != passwords_.end() && it->second == pass;
  }
  std::vector<std::string> Users() const override { return order_; }

 private:
  std::map<std::string, std::string> passwords_;
  std::vector<std::string> order_;
};

class LockedStore final : public AuthStore {
 public:
  explicit LockedStore(AuthenticatorPtr a, bool fixed) : a_(std::move(a)), fixed_(fixed) {}
  AuthenticatorPtr Authenticator() const override {
    std::lock_guard lock(mu_);
    return a_;
  }
  void SetAuthenticator(AuthenticatorPtr a) override {
    if (fixed_) return;
    std::lock_guard lock(mu_);
    a_ = std::move(a);
  }

 private:
  mutable std::mutex mu_;
  AuthenticatorPtr a_;
  bool fixed_;
};

}  // namespace

AuthenticatorPtr NewAuthenticator(const std::vector<AuthUser>& users) {
  if (users.empty()) return nullptr;
  return std::make_shared<MapAuthenticator>(users);
}

AuthStorePtr NewAuthStore(AuthenticatorPtr a) {
  return std::make_shared<LockedStore>(std::move(a), false);
}

AuthStorePtr DefaultAuthStore() {
  static const AuthStorePtr store = NewAuthStore();
  return store;
}

AuthStorePtr NilAuthStore() {
  static const AuthStorePtr store = std::make_shared<LockedStore>(nullptr, true);
  return store;
}

}  // namespace tarsel::listener::auth

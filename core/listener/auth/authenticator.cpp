#include "listener/auth/authenticator.h"

#include <mutex>

namespace tarsel::listener::auth {
namespace {

class LockedStore final : public AuthStore {
 public:
  explicit LockedStore(AuthenticatorPtr a) : a_(std::move(a)) {}
  AuthenticatorPtr Authenticator() const override {
    std::lock_guard lock(mu_);
    return a_;
  }
  void SetAuthenticator(AuthenticatorPtr a) override {
    std::lock_guard lock(mu_);
    a_ = std::move(a);
  }

 private:
  mutable std::mutex mu_;
  AuthenticatorPtr a_;
};

class NilStore final : public AuthStore {
 public:
  AuthenticatorPtr Authenticator() const override { return nullptr; }
  void SetAuthenticator(AuthenticatorPtr) override {}
};

}  // namespace

AuthStorePtr NewAuthStore(AuthenticatorPtr a) {
  return std::make_shared<LockedStore>(std::move(a));
}

AuthStorePtr DefaultAuthStore() {
  static const AuthStorePtr store = NewAuthStore();
  return store;
}

AuthStorePtr NilAuthStore() {
  static const AuthStorePtr store = std::make_shared<NilStore>();
  return store;
}

}  // namespace tarsel::listener::auth

#pragma once
// The user list of the HTTP, SOCKS and mixed listeners, and the store the default listeners
// read it from.
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarsel::listener::auth {

struct AuthUser {
  std::string User;
  std::string Pass;
};

class Authenticator {
 public:
  virtual ~Authenticator() = default;
  virtual bool Verify(const std::string& user, const std::string& pass) const = 0;
  virtual std::vector<std::string> Users() const = 0;
};
using AuthenticatorPtr = std::shared_ptr<const Authenticator>;

// Null for an empty list: a listener without users asks for no credentials.
AuthenticatorPtr NewAuthenticator(const std::vector<AuthUser>& users);

// Where a listener reads its authenticator for each connection.
class AuthStore {
 public:
  virtual ~AuthStore() = default;
  virtual AuthenticatorPtr Authenticator() const = 0;
  virtual void SetAuthenticator(AuthenticatorPtr a) = 0;
};
using AuthStorePtr = std::shared_ptr<AuthStore>;

// A store holding one authenticator; thread-safe.
AuthStorePtr NewAuthStore(AuthenticatorPtr a = nullptr);
// The engine-wide store of the default listeners (the general "authentication" users).
AuthStorePtr DefaultAuthStore();
// A store that never has an authenticator (an entry with an explicit empty "users" list).
AuthStorePtr NilAuthStore();

}  // namespace tarsel::listener::auth

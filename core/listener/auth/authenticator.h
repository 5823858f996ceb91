#pragma once
// Where the HTTP, SOCKS and mixed listeners read the authenticator of a new connection: the
// engine-wide store of the general "authentication" users, a store per typed entry, and the
// store that never asks for credentials.
#include <memory>

#include "component/auth/auth.h"

namespace tarsel::listener::auth {

using component::auth::AuthenticatorPtr;
using component::auth::AuthUser;
using component::auth::NewAuthenticator;

class AuthStore {
 public:
  virtual ~AuthStore() = default;
  // The current authenticator; null when no credentials are asked for.
  virtual AuthenticatorPtr Authenticator() const = 0;
  virtual void SetAuthenticator(AuthenticatorPtr a) = 0;
};
using AuthStorePtr = std::shared_ptr<AuthStore>;

// A store holding one authenticator, replaced whole; thread-safe.
AuthStorePtr NewAuthStore(AuthenticatorPtr a = nullptr);
// The engine-wide store of the default listeners (the general "authentication" users).
AuthStorePtr DefaultAuthStore();
// The store that never has an authenticator (an entry with an explicit empty "users" list, a
// client in "skip-auth-prefixes").
AuthStorePtr NilAuthStore();

}  // namespace tarsel::listener::auth

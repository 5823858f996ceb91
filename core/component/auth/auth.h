#pragma once
// The user-and-password check of the inbound listeners.
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarsel::component::auth {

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

// Null for an empty list; a later entry of the same user replaces the earlier password.
AuthenticatorPtr NewAuthenticator(const std::vector<AuthUser>& users);

// Accepts everyone.
AuthenticatorPtr AlwaysValid();

}  // namespace tarsel::component::auth

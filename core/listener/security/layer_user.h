#pragma once
// The user a camouflage layer authenticated on a stream (ShadowTLS version 3 and JLS carry
// users), which becomes the connection's inbound user.
#include <optional>
#include <string>
#include <vector>

#include "adapter/inbound/addition.h"
#include "common/net/conn/conn.h"

namespace tarsel::listener::security {

// Implemented by the streams such a layer hands out.
class AuthenticatedUser {
 public:
  virtual ~AuthenticatedUser() = default;
  virtual std::string User() const = 0;
};

// The user named by `c` or by a layer it wraps, the outermost first; none when no layer
// authenticated one (or the name is empty).
std::optional<std::string> UserFromConn(common::net::conn::Conn& c);

// The additions that record that user as the inbound user: none or one.
std::vector<adapter::inbound::Addition> InUserAdditions(common::net::conn::Conn& c);

}  // namespace tarsel::listener::security

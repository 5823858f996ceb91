#include "listener/security/layer_user.h"

#include "transport/jls/server.h"
#include "transport/shadowtls/server.h"

namespace tarsel::listener::security {

std::optional<std::string> UserFromConn(common::net::conn::Conn& c) {
  for (common::net::conn::Conn* layer = &c; layer != nullptr; layer = layer->Upstream()) {
    if (const auto* authenticated = dynamic_cast<const AuthenticatedUser*>(layer)) {
      std::string user = authenticated->User();
      if (!user.empty()) return user;
    }
  }
  // JLS names the user whose password sealed the ClientHello; asked first.
  if (auto user = transport::jls::UserFromConn(c); user && !user->empty()) return user;
  // ShadowTLS version 3 names the user whose password signed the ClientHello.
  if (auto user = transport::shadowtls::UserFromConn(c); user && !user->empty()) return user;
  return std::nullopt;
}

std::vector<adapter::inbound::Addition> InUserAdditions(common::net::conn::Conn& c) {
  auto user = UserFromConn(c);
  if (!user) return {};
  return {adapter::inbound::WithInUser(*user)};
}

}  // namespace tarsel::listener::security

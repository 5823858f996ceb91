#include "listener/redir/redir.h"

namespace tarsel::listener::redir {

Result<std::shared_ptr<Listener>> New(common::net::conn::Executor ex, const std::string& address,
                                      std::shared_ptr<constant::Tunnel>,
                                      std::vector<adapter::inbound::Addition>) {
  // A plain listen: no routing mark and no host-name rule.
  auto server =
      component::listen::TcpServer::Listen(ex, component::listen::NewListenConfig(), address,
                                           [](common::net::conn::ConnPtr c) { c->Close(); });
  if (!server) return server.error();
  return std::make_shared<Listener>(address, *server);
}

}  // namespace tarsel::listener::redir

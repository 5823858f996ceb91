#pragma once
// The listening sockets of a server that listens on several addresses: one TcpServer per
// address, opened in the order given, reported and closed together.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "component/listen/listen_config.h"
#include "component/listen/tcp_server.h"

namespace tarsel::listener::sockets {

using common::net::conn::ConnPtr;
using common::net::conn::Executor;
using component::listen::TcpServer;

// The items of a "Listen" text ("host:port" items separated by ","), as they are written.
std::vector<std::string> SplitListen(const std::string& listen);

class TcpServers {
 public:
  // A check run after each bind, so that a bind failure is what a broken entry reports first.
  using AfterBind = std::function<Error()>;

  // Listens on each of `addresses` in turn, every socket serving through `on_accept`. The
  // first failure (a listen error, or the error of `after_bind`) closes every socket opened
  // so far and is returned.
  Error ListenEach(Executor ex, const component::listen::ListenConfig& lc,
                   const std::vector<std::string>& addresses, const TcpServer::OnAccept& on_accept,
                   TcpServer::Opening opening, const AfterBind& after_bind = nullptr);

  // The bound addresses, in listen order.
  std::vector<common::net::conn::Addr> AddrList() const;
  // Stops accepting on every socket; connections already served go on. The last close error.
  Error Close();

 private:
  std::vector<std::shared_ptr<TcpServer>> servers_;
};

}  // namespace tarsel::listener::sockets

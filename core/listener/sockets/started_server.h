#pragma once
// What every started listener shows its owner: the address text it was started with, the
// address its socket is bound to, and Close. The HTTP, SOCKS, mixed, redirect and tunnel
// listeners all are one listening socket plus that address text.
#include <memory>
#include <string>

#include "common/errors/result.h"

namespace tarsel::listener::sockets {

// `Server` is TcpServer or UdpServer.
template <class Server>
class StartedServer {
 public:
  StartedServer(std::string addr, std::shared_ptr<Server> server)
      : addr_(std::move(addr)), server_(std::move(server)) {}

  // The bound address ("127.0.0.1:7890", the real port when port 0 was asked for).
  std::string Address() const { return server_->Address(); }
  // The address text it was started with.
  std::string RawAddress() const { return addr_; }
  // Stops accepting or reading; connections being served go on. Idempotent.
  Error Close() { return server_->Close(); }

 private:
  std::string addr_;
  std::shared_ptr<Server> server_;
};

}  // namespace tarsel::listener::sockets

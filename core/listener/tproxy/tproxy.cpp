#include "listener/tproxy/tproxy.h"

#include "component/listen/listen_config.h"

namespace tarsel::listener::tproxy {

namespace {

const Error kNotSupported = Error::New("not supported on current platform");

}  // namespace

Result<std::shared_ptr<Listener>> New(common::net::conn::Executor ex, const std::string& address,
                                      std::shared_ptr<constant::Tunnel>,
                                      std::vector<adapter::inbound::Addition>) {
  auto socket = component::listen::NewListenConfig().Listen(ex, "tcp", address);
  if (!socket) return socket.error();
  (*socket)->Close();
  return kNotSupported;
}

Result<std::shared_ptr<UDPListener>> NewUDP(common::net::conn::Executor ex,
                                            const std::string& address,
                                            std::shared_ptr<constant::Tunnel>,
                                            std::vector<adapter::inbound::Addition>) {
  auto socket = component::listen::NewListenConfig().ListenPacket(ex, "udp", address);
  if (!socket) return socket.error();
  (*socket)->Close();
  return kNotSupported;
}

}  // namespace tarsel::listener::tproxy

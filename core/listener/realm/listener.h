#pragma once
// The realm server: on every listen address a TCP socket serving the realm API (HTTP/1.1, or
// HTTPS with a certificate), all of them over one session store, and a sweep that removes
// expired sessions every second. It carries no proxied traffic.
#include <memory>
#include <string>
#include <vector>

#include "common/net/conn/conn.h"
#include "component/listen/listen_config.h"
#include "constant/tunnel.h"
#include "listener/realm/server_config.h"
#include "listener/realm/store.h"
#include "listener/sockets/listener_start.h"
#include "listener/sockets/tcp_servers.h"

namespace tarsel::listener::realm {

class Listener {
 public:
  // `tunnel` only serves the TLS layer's needs. Nothing stays open after a failure.
  static Result<std::shared_ptr<Listener>> New(common::net::conn::Executor ex,
                                               const component::listen::ListenConfig& lc,
                                               std::shared_ptr<constant::Tunnel> tunnel,
                                               Hysteria2RealmServer config);
  ~Listener();

  // The form every protocol server's New has; the additions are not used: no proxied
  // traffic passes this server.
  static Result<std::shared_ptr<Listener>> New(sockets::ListenerStart start,
                                               Hysteria2RealmServer config);

  std::vector<common::net::conn::Addr> AddrList() const { return tcp_.AddrList(); }
  // Closes the sockets and stops the sweep; requests in progress go on. The last close error.
  Error Close();
  const Hysteria2RealmServer& Config() const { return config_; }

 private:
  explicit Listener(Hysteria2RealmServer config) : config_(std::move(config)) {}

  Hysteria2RealmServer config_;
  std::shared_ptr<Store> store_;
  sockets::TcpServers tcp_;
  std::shared_ptr<boost::asio::steady_timer> sweep_;
  std::shared_ptr<bool> stopped_;
};

}  // namespace tarsel::listener::realm

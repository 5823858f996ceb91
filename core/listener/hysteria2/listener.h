#pragma once
// The Hysteria2 server on every listen address (one UDP socket each): authenticated clients'
// streams and UDP sessions go to the tunnel through the shared handler; everyone else meets
// an HTTP/3 web server (the masquerade, else 404). With `realm-opts` enabled the server also
// registers itself in a realm, so clients find it by name behind a NAT.
#include <memory>
#include <string>
#include <vector>

#include "adapter/inbound/addition.h"
#include "adapter/inbound/listen_config.h"
#include "constant/tunnel.h"
#include "listener/hysteria2/server_config.h"
#include "transport/hysteria2/realm/owner.h"
#include "transport/hysteria2/server.h"

namespace tarsel::listener::hysteria2 {

class Listener final : public constant::MultiAddrListener {
 public:
  // Without additions: inbound name "DEFAULT-HYSTERIA2" and no special rules. Nothing stays
  // open after a failure.
  static Result<std::shared_ptr<Listener>> New(common::net::conn::Executor ex,
                                               const adapter::inbound::ListenConfig& lc,
                                               std::shared_ptr<constant::Tunnel> tunnel,
                                               std::vector<adapter::inbound::Addition> additions,
                                               Hysteria2Server config);
  ~Listener() override;

  std::vector<common::net::conn::Addr> AddrList() const override;
  Error Close() override;
  // The settings as JSON text (they hold passwords: compare, never log).
  std::string Config() const override;

 private:
  explicit Listener(Hysteria2Server config) : config_(std::move(config)) {}

  Hysteria2Server config_;
  std::vector<common::net::conn::Addr> addrs_;
  std::vector<std::shared_ptr<transport::hysteria2::Server>> servers_;
  // The realm registration, with `realm-opts` enabled.
  std::shared_ptr<transport::hysteria2::realm::Owner> owner_;
  bool closed_ = false;
};

}  // namespace tarsel::listener::hysteria2

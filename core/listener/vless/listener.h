#pragma once
// The VLESS server: on every listen address, behind the security layer (TLS with a certificate,
// or REALITY) and optionally a WebSocket or gRPC front, a client is known by its user id; its
// streams go to the tunnel through the shared handler, and each UDP request becomes one flow.
#include <memory>
#include <string>
#include <vector>

#include "adapter/inbound/addition.h"
#include "adapter/inbound/listen_config.h"
#include "common/net/conn/conn.h"
#include "constant/tunnel.h"
#include "listener/sockets/tcp_server.h"
#include "listener/vless/server_config.h"

namespace tarsel::listener::vless {

extern const Error kErrInsecure;
// "disallow using Vless without any certificates/shadow-tls/res-tls/jls/reality/decryption/
// allow-insecure config"

class Listener final : public constant::MultiAddrListener {
 public:
  // Without additions the listener is a default one: inbound name "DEFAULT-VLESS" and no
  // special rules. Nothing stays open after a failure.
  static Result<std::shared_ptr<Listener>> New(common::net::conn::Executor ex,
                                               const adapter::inbound::ListenConfig& lc,
                                               std::shared_ptr<constant::Tunnel> tunnel,
                                               std::vector<adapter::inbound::Addition> additions,
                                               VlessServer config);
  ~Listener() override;

  std::vector<common::net::conn::Addr> AddrList() const override;
  // Stops accepting; connections already served go on. The last close error.
  Error Close() override;
  // The settings as JSON text (they hold user ids: compare, never log).
  std::string Config() const override;

 private:
  explicit Listener(VlessServer config) : config_(std::move(config)) {}

  VlessServer config_;
  std::vector<std::shared_ptr<sockets::TcpServer>> tcp_;
};

}  // namespace tarsel::listener::vless

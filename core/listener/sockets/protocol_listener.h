#pragma once
// What a running protocol server (AnyTLS, Snell, Trojan, VLESS, VMess, Hysteria2) shows its
// owner: the addresses it listens on, Close, and the settings it was started with as JSON
// text. Each protocol names its instance `Listener` and starts it with
// `Result<std::shared_ptr<Listener>> NewListener(ListenerStart start, Settings settings)`.
#include <string>
#include <utility>
#include <vector>

#include "constant/tunnel.h"
#include "listener/sockets/listener_start.h"
#include "listener/sockets/tcp_servers.h"

namespace tarsel::listener::sockets {

// `Sockets` is what the server listens on: AddrList and an idempotent Close (TcpServers for
// the stream servers). `SettingsText(const Settings&)`, declared beside `Settings`, gives the
// text of Config.
template <class Settings, class Sockets = TcpServers>
class ProtocolListener final : public constant::MultiAddrListener {
 public:
  explicit ProtocolListener(Settings settings) : settings_(std::move(settings)) {}
  ~ProtocolListener() override { sockets_.Close(); }

  std::vector<common::net::conn::Addr> AddrList() const override { return sockets_.AddrList(); }
  // Stops accepting; connections already served go on. The last close error.
  Error Close() override { return sockets_.Close(); }
  // The settings as JSON text (they hold passwords or user ids: compare, never log).
  std::string Config() const override { return SettingsText(settings_); }
  // What NewListener opens.
  Sockets& sockets() { return sockets_; }

 private:
  Settings settings_;
  Sockets sockets_;
};

// Opens the sockets of `l` on every "host:port" item of `listen`, each client opening with a
// handshake. `refusal`, when set, is the error of a listener that must not serve: it comes
// after the first bind, so that a bind failure is what a broken entry reports first. A failure
// closes every socket opened so far.
template <class Settings, class Sockets>
Result<std::shared_ptr<ProtocolListener<Settings, Sockets>>> ListenForHandshakes(
    std::shared_ptr<ProtocolListener<Settings, Sockets>> l, const ListenerStart& start,
    const std::string& listen, const TcpServer::OnAccept& on_accept, Error refusal = {}) {
  if (Error err =
          l->sockets().ListenEach(start.ex, start.lc, SplitListen(listen), on_accept,
                                  TcpServer::Opening::kHandshake, [refusal] { return refusal; }))
    return err;
  return l;
}

}  // namespace tarsel::listener::sockets

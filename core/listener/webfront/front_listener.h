#pragma once
// The start shared by the Trojan, VLESS and VMess servers: a front on the settings' WebSocket
// path and gRPC service, and the sockets of every listen address behind the security layer.
#include <memory>
#include <utility>

#include "listener/security/security.h"
#include "listener/sockets/protocol_listener.h"
#include "listener/webfront/webfront.h"

namespace tarsel::listener::webfront {

// A front on `config`'s WebSocket path and gRPC service whose streams go to
// `handle_conn(stream, shared, socket)`.
template <class Settings, class Shared>
std::shared_ptr<Front> NewFrontFor(const Settings& config, std::shared_ptr<const Shared> shared,
                                   common::net::conn::Task<void> (*handle_conn)(
                                       common::net::conn::ConnPtr, std::shared_ptr<const Shared>,
                                       common::net::conn::ConnPtr)) {
  return NewFront(config.WsPath, config.GrpcServiceName,
                  [shared = std::move(shared), handle_conn](common::net::conn::ConnPtr stream,
                                                            common::net::conn::ConnPtr socket) {
                    return handle_conn(std::move(stream), shared, std::move(socket));
                  });
}

// Listens on every address of `config.Listen`: each accepted connection passes `layer`, then
// `front` serves it. A layer without a security mode makes the listener refuse with
// `plain_refusal` (none: such a listener serves).
template <class Settings, class Sockets = sockets::TcpServers>
Result<std::shared_ptr<sockets::ProtocolListener<Settings, Sockets>>> ListenBehindFront(
    const sockets::ListenerStart& start, const Settings& config, const security::Layer& layer,
    std::shared_ptr<const Front> front, Error plain_refusal = {}) {
  auto l = std::make_shared<sockets::ProtocolListener<Settings, Sockets>>(config);
  const Error refusal = layer.Mode().empty() ? plain_refusal : Error{};
  return sockets::ListenForHandshakes(l, start, config.Listen, GuardedServe(layer, front), refusal);
}

// The end of a Trojan or VMess start: `config`'s security layer (REALITY and the camouflage
// layers), then every listen address behind it and a front to `handle_conn`.
template <class Settings, class Shared, class Sockets = sockets::TcpServers>
Result<std::shared_ptr<sockets::ProtocolListener<Settings, Sockets>>> ListenWithStreamLayer(
    const sockets::ListenerStart& start, const Settings& config,
    std::shared_ptr<const Shared> shared,
    common::net::conn::Task<void> (*handle_conn)(common::net::conn::ConnPtr,
                                                 std::shared_ptr<const Shared>,
                                                 common::net::conn::ConnPtr),
    Error plain_refusal = {}) {
  auto layer = security::New(security::SettingsOf(config), start.tunnel,
                             security::Modes{.Reality = true, .Camouflage = true});
  if (!layer) return layer.error();
  auto front = NewFrontFor(config, std::move(shared), handle_conn);
  return ListenBehindFront<Settings, Sockets>(start, config, *layer, front,
                                              std::move(plain_refusal));
}

}  // namespace tarsel::listener::webfront

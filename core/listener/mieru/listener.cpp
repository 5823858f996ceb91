#include "listener/mieru/listener.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <nlohmann/json.hpp>

#include "component/listen/inbound_connections.h"
#include "listener/mieru/handle.h"
#include "listener/sockets/refused_client.h"

namespace tarsel::listener::mieru {

namespace asio = boost::asio;
namespace conn = common::net::conn;

Result<std::shared_ptr<Listener>> NewListener(sockets::ListenerStart start,
                                              ListenerSettings settings) {
  if (settings.Transport != "TCP" && settings.Transport != "UDP")
    return Errorf("mieru transport %s is not TCP or UDP", settings.Transport);
  auto server = std::make_shared<const transport::mieru::Server>(settings.Server);
  auto handler = std::make_shared<const handler::ListenerHandler>(start.tunnel, constant::MIERU,
                                                                  start.additions);
  transport::mieru::CarrierHooks hooks;
  hooks.on_request = [handler](conn::ConnPtr stream, transport::mieru::Request request,
                               std::string user) {
    auto ex = stream->get_executor();
    asio::co_spawn(ex, Handle(std::move(stream), handler, std::move(request), std::move(user)),
                   asio::detached);
  };
  hooks.on_accepted = [](conn::Conn& c) { component::listen::EndHandshake(c); };
  hooks.on_refused = [](conn::ConnPtr c) {
    auto ex = c->get_executor();
    asio::co_spawn(ex, sockets::DiscardRefused(std::move(c)), asio::detached);
  };
  auto l = std::make_shared<Listener>(settings);
  if (settings.Transport == "UDP") {
    auto on_peer = [server, hooks](conn::ConnPtr c) {
      server->ServeCarrier(std::move(c), hooks, true);
    };
    if (Error err = l->sockets().ListenEachUdp(start.ex, start.lc,
                                               sockets::SplitListen(settings.Listen), on_peer))
      return err;
    return l;
  }
  auto on_accept = [server, hooks](conn::ConnPtr c) { server->ServeCarrier(std::move(c), hooks); };
  return sockets::ListenForHandshakes(l, start, settings.Listen, on_accept);
}

std::string SettingsText(const ListenerSettings& settings) {
  nlohmann::json users = nlohmann::json::object();
  for (const auto& u : settings.Server.users)
    users[u.name] = u.password;
  nlohmann::json j = {{"Listen", settings.Listen},
                      {"Transport", settings.Transport},
                      {"Users", users},
                      {"UserHintIsMandatory", settings.Server.user_hint_is_mandatory}};
  return j.dump();
}

}  // namespace tarsel::listener::mieru

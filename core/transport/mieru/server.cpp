#include "transport/mieru/server.h"

#include <sodium.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "transport/mieru/session.h"
#include "transport/mieru/underlay.h"

namespace tarsel::transport::mieru {

namespace conn = common::net::conn;
namespace asio = boost::asio;

namespace {

Task<void> ReadRequestOf(SessionPtr s, std::string user, CarrierHooks hooks) {
  s->SetReadDeadline(conn::Clock::now() + kRequestTimeout);
  Result<Request> request = co_await ReadRequest(*s);
  if (!request) {
    s->Close();
    co_return;
  }
  s->SetReadDeadline(conn::kNoDeadline);
  hooks.on_request(s, std::move(*request), std::move(user));
}

}  // namespace

Server::Server(const ServerConfig& config)
    : users_(std::make_shared<ServerUsers>(config.users, config.user_hint_is_mandatory)),
      pattern_(config.traffic_pattern.value_or(TrafficPattern{})) {}

void Server::ServeCarrier(conn::ConnPtr carrier, CarrierHooks hooks, bool datagrams) const {
  SenderShape shape{pattern_, randombytes_uniform(2) != 0};
  ServerUnderlayOptions options{
      .users = users_,
      .replays = replays_,
      .shape = shape,
      .on_session =
          [hooks](SessionPtr s, const std::string& user) {
            asio::co_spawn(s->get_executor(), ReadRequestOf(s, user, hooks), asio::detached);
          },
      .on_accepted = hooks.on_accepted,
      .on_refused = hooks.on_refused,
      .datagrams = datagrams,
  };
  auto underlay = std::make_shared<Underlay>(std::move(carrier), std::move(options));
  underlay->Start();
}

}  // namespace tarsel::transport::mieru

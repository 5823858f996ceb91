#pragma once
// The two clients of a realm server's HTTP API, owner and caller, on the engine's HTTP client:
//
//   owner:  POST /v1/{id} (register), GET /v1/{id}/events, POST /v1/{id}/heartbeat,
//           POST /v1/{id}/connects/{nonce} (its answer to a punch), DELETE /v1/{id}
//   caller: POST /v1/{id}/connect
//
// The realm token goes with register and connect, the session token with the rest, each as
// "Authorization: Bearer <token>".
#include <functional>
#include <string>
#include <vector>

#include "common/net/conn/conn.h"
#include "component/http/client.h"
#include "transport/hysteria2/realm/event_stream.h"

namespace tarsel::transport::hysteria2::realm {

namespace nc = common::net::conn;
using context::cancel::ContextPtr;

struct RealmEndpoint {
  // Base URL; a trailing "/" is removed before the paths are appended.
  std::string server_url;
  std::string realm_id;
  std::string token;
  // How the requests travel: TLS settings, server name, the proxy or dialer.
  component::http::RequestOptions http;
};

// Whether the realm server is spoken to without TLS, tokens in clear text.
bool InClearText(const RealmEndpoint& endpoint);

// Wrapped by the error of an owner request the server refused for its session token: the
// session ended (expired or removed) and the realm must be registered again.
const Error& ErrSessionLost();

struct ConnectAnswer {
  std::vector<std::string> addresses;
  std::string nonce, obfs;
};

class ApiClient {
 public:
  explicit ApiClient(RealmEndpoint endpoint);

  // The session token.
  nc::Task<Result<std::string>> Register(ContextPtr ctx, std::vector<std::string> addresses);
  nc::Task<Error> Heartbeat(ContextPtr ctx, std::string session,
                            std::vector<std::string> addresses);
  nc::Task<Error> Deregister(ContextPtr ctx, std::string session);
  // Runs the event stream until it ends or `ctx` ends, `on_event` called for each event.
  nc::Task<Error> Events(ContextPtr ctx, std::string session,
                         std::function<void(RealmEvent)> on_event);
  nc::Task<Error> Answer(ContextPtr ctx, std::string session, std::string nonce,
                         std::vector<std::string> addresses);
  nc::Task<Result<ConnectAnswer>> Connect(ContextPtr ctx, std::vector<std::string> addresses,
                                          std::string nonce, std::string obfs);

 private:
  std::string Url(const std::string& suffix) const;
  nc::Task<Result<component::http::Response>> Call(ContextPtr ctx, std::string op,
                                                   std::string method, std::string suffix,
                                                   std::string token, std::string body);

  RealmEndpoint endpoint_;
};

}  // namespace tarsel::transport::hysteria2::realm

#pragma once
// The server side: the users and traffic pattern of a server, and the serving of one accepted
// TCP connection. Every session a client opens starts with its request; the request and the
// session's stream go to the owner, who answers with WriteResponse.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/net/conn/conn.h"
#include "transport/mieru/request.h"
#include "transport/mieru/server_users.h"
#include "transport/mieru/traffic_pattern.h"

namespace tarsel::transport::mieru {

struct ServerConfig {
  std::vector<ServerUser> users;
  std::optional<TrafficPattern> traffic_pattern;
  bool user_hint_is_mandatory = false;
};

// How long a session's request may take to come.
inline constexpr std::chrono::seconds kRequestTimeout{30};

struct CarrierHooks {
  // A session's stream, its request and its user's name; called on the stream's executor.
  std::function<void(common::net::conn::ConnPtr, Request, std::string user)> on_request;
  // The client's first segment opened: its handshake is over.
  std::function<void(common::net::conn::Conn&)> on_accepted;
  // Instead of closing a refused carrier (see ServerUnderlayOptions).
  std::function<void(common::net::conn::ConnPtr)> on_refused;
};

class Server {
 public:
  explicit Server(const ServerConfig& config);

  // Serves `carrier` until it ends. Returns at once. With `datagrams`, the carrier gives and
  // takes whole datagrams (a client address of DatagramPeers).
  void ServeCarrier(common::net::conn::ConnPtr carrier, CarrierHooks hooks,
                    bool datagrams = false) const;

 private:
  std::shared_ptr<const ServerUsers> users_;
  std::shared_ptr<ReplayCache> replays_ = std::make_shared<ReplayCache>();
  TrafficPattern pattern_;
};

}  // namespace tarsel::transport::mieru

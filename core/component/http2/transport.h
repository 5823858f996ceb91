#pragma once
// Transport: the client side's pool of HTTP/2 connections to one server. A request goes on a
// connection that can take it, or on a new one made by the dial hook (which does TLS and
// checks ALPN itself when there is TLS); a connection that broke or is going away is left for
// a new one.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "component/http2/session.h"

namespace tarsel::component::http2 {

// Told which connection a request was put on (its local and remote address).
using ConnectionObtained = std::function<void(const common::net::conn::Addr& local,
                                              const common::net::conn::Addr& remote)>;

struct TransportOptions {
  // Opens one connection to the server, ready for HTTP/2 (prior knowledge on it).
  std::function<Task<Result<common::net::conn::ConnPtr>>()> dial;
  Settings settings;
};

class Transport {
 public:
  explicit Transport(TransportOptions options) : options_(std::move(options)) {}
  ~Transport() { CloseAll(); }
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Sends the request head on a connection of the pool and gives its stream. Both arguments
  // are copied: the coroutine may run after a caller's temporaries are gone.
  Task<Result<StreamPtr>> Open(ClientRequest request, ConnectionObtained obtained = {});
  // Closes the connections without open streams.
  void CloseIdleConnections();
  // Closes every connection; requests on them fail.
  void CloseAll();
  // Connections in the pool now (those closed are dropped when the pool is next used).
  size_t Connections();

 private:
  std::shared_ptr<Session> Pick();

  TransportOptions options_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Session>> sessions_;
};

}  // namespace tarsel::component::http2

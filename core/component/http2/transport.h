#pragma once
// Transport: the client side's pool of HTTP/2 connections to one server. A request goes on a
// connection that can take it, or on a new one made by the dial hook (which does TLS and
// checks ALPN itself when there is TLS); a connection that broke or is going away is left for
// a new one. A connection takes as many requests at once as its peer allows
// (SETTINGS_MAX_CONCURRENT_STREAMS); while every one is full and a new one is being made,
// requests wait in the queue of the least busy one instead of each dialling its own.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "component/http2/session.h"

namespace tarsel::component::http2 {

// Every connection of the pool is full and none is being made (Exchange without dialling).
extern const Error kNoFreeConnection;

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
  // A request without a body and its whole response (Session::Exchange) on a connection of
  // the pool. Without `may_dial` it fails with kNoFreeConnection instead of dialling.
  Task<Result<ClientResponse>> Exchange(std::shared_ptr<const ClientRequest> request,
                                        size_t max_body, common::net::conn::Deadline deadline,
                                        bool may_dial = true);
  // Closes the connections without open streams.
  void CloseIdleConnections();
  // Closes every connection; requests on them fail.
  void CloseAll();
  // Connections in the pool now (those closed are dropped when the pool is next used).
  size_t Connections();

 private:
  // A connection with a place reserved for one request; null when there is none, and then
  // `dial` (when given) tells the caller to dial one.
  std::shared_ptr<Session> Pick(bool* dial);
  // Dials a connection and reserves a place on it.
  Task<Result<std::shared_ptr<Session>>> Dial();

  TransportOptions options_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Session>> sessions_;
  int dialing_ = 0;
};

}  // namespace tarsel::component::http2

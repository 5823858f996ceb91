#pragma once
// The client side of multiplexed carriers: keeps a few carriers (sessions) open and opens each
// proxied connection as a stream on one of them, within the configured limits.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/net/conn/packet_conn.h"
#include "common/net/conn/waiters.h"
#include "transport/layer/lazy_strand.h"
#include "transport/mux/carrier.h"
#include "transport/mux/request.h"
#include "transport/mux/session.h"

namespace tarsel::transport::mux {

struct ClientOptions {
  Protocol protocol = Protocol::kSmux;
  // Most carriers; 0: no limit.
  int max_connections = 0;
  // Streams a carrier takes before another is opened (used when both limits are 0).
  int min_streams = 0;
  // Most streams on one carrier; 0: no limit.
  int max_streams = 0;
  bool padding = false;
  // Opens one carrier connection (the wrapped proxy towards the multiplex destination).
  std::function<Task<Result<conn::ConnPtr>>()> dial;
};

class Client : public std::enable_shared_from_this<Client> {
 public:
  // Fails with "unknown protocol" settings the client cannot serve.
  static Result<std::shared_ptr<Client>> New(ClientOptions options);
  explicit Client(ClientOptions options) : options_(std::move(options)) {}

  // A stream towards `destination`; the caller's executor owns it.
  Task<Result<conn::ConnPtr>> DialStream(socks5::Addr destination);
  // A UDP session whose datagrams carry their own addresses.
  Task<Result<conn::PacketConnPtr>> ListenPacket(socks5::Addr destination);
  // Closes every carrier and its streams.
  void Reset();
  size_t Carriers();

 private:
  Task<Result<conn::ConnPtr>> OpenStream();
  Task<Result<std::shared_ptr<Carrier>>> PickOrDial();
  std::shared_ptr<Carrier> Pick();

  ClientOptions options_;
  std::mutex mu_;  // guards sessions_
  std::vector<std::shared_ptr<Carrier>> sessions_;
  layer::LazyStrand strand_;  // where carriers are picked and dialled, one at a time
  conn::AsyncMutex dialing_;
};

}  // namespace tarsel::transport::mux

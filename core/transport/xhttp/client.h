#pragma once
// The XHTTP client: opens tunnels to an XHTTP server in the proxy's mode ("stream-one",
// "stream-up" or "packet-up") and gives each as an engine connection.
#include <chrono>
#include <functional>
#include <memory>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "transport/xhttp/config.h"
#include "transport/xhttp/transport.h"

namespace tarsel::transport::xhttp {

// A new HTTP transport per call (each tunnel gets its own connections and releases them).
using TransportMaker = std::function<HttpTransportPtr()>;

struct ClientTimings {
  // How long Close of a packet-up tunnel waits for its last upload request.
  std::chrono::steady_clock::duration close_wait = std::chrono::seconds(1);
};

class Client {
 public:
  // Fails with "xhttp mode %s is not implemented yet", the range and session-id errors, or
  // "xhttp: download manager requires download transport maker".
  static Result<std::shared_ptr<Client>> New(const Config& config, TransportMaker make,
                                             TransportMaker make_download, bool reality,
                                             ClientTimings timings = {});

  // A new tunnel; returns once its deciding request has a connection. A bad status shows on
  // the first read.
  common::net::conn::Task<Result<common::net::conn::ConnPtr>> Dial();
  // Ends every open tunnel of this client.
  Error Close();

  const std::string& Mode() const { return mode_; }

  struct State;

 private:
  Client() = default;
  std::shared_ptr<State> state_;
  std::string mode_;
};

}  // namespace tarsel::transport::xhttp

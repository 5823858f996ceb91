#pragma once
// The local HTTP proxy: plain requests are forwarded through the tunnel, CONNECT hands the
// stream over to it, WebSocket upgrades are relayed.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/listener.h"
#include "constant/inbound_type.h"
#include "listener/auth/authenticator.h"

namespace tarsel::listener::http {

using common::net::conn::ConnPtr;
using common::net::conn::Executor;
using common::net::conn::Task;

// How a listener gives a stream to the tunnel: `target` is "host:port", `source` the client's
// connection (for the addresses), `conn` what the tunnel relays, `user` the verified user.
using Handoff = std::function<void(constant::Type type, std::string target, ConnPtr source,
                                   ConnPtr conn, std::string user)>;
// Whether a client address may connect (the LAN allow/deny lists); null admits everyone.
using AddrFilter = std::function<bool(const common::net::conn::Addr&)>;

struct Config {
  std::string Addr;  // "127.0.0.1:7890", "[::1]:7890"
  auth::AuthStorePtr AuthStore;
  http::Handoff Handoff;
  AddrFilter Allowed;
  // Client addresses that need no credentials ("skip-auth-prefixes").
  AddrFilter SkipAuth;
};

// Serves one accepted client connection until it ends or is handed over.
Task<void> HandleConn(ConnPtr c, Config config);

class Listener {
 public:
  // Binds and starts the accept loop on `ex`.
  static Result<std::shared_ptr<Listener>> New(Executor ex, Config config);
  ~Listener();
  std::string RawAddress() const { return config_.Addr; }
  std::string Address() const;
  // Idempotent.
  Error Close();

 private:
  explicit Listener(Config config) : config_(std::move(config)) {}
  // Owns what it uses: it ends after Close, possibly after this object is gone.
  static Task<void> AcceptLoop(std::shared_ptr<common::net::conn::TcpListener> listener,
                               Config config);
  Config config_;
  std::shared_ptr<common::net::conn::TcpListener> listener_;
  std::atomic<bool> closed_{false};
};

}  // namespace tarsel::listener::http

#pragma once
// The client side of TrustTunnel: a Client is one HTTP/2 connection pool to the server (TLS,
// then HTTP/2 by prior knowledge) or one shared HTTP/3 connection (QUIC), every proxied TCP
// connection or local UDP flow one CONNECT stream on it; a PoolClient spreads streams over
// several Clients by their number of open streams.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"
#include "component/ca/tls_config.h"
#include "component/dialer/options.h"
#include "component/http2/transport.h"
#include "constant/adapters.h"
#include "constant/context_fwd.h"
#include "transport/quic/http3/shared_session.h"
#include "transport/trusttunnel/stream_conn.h"
#include "transport/vmess/tls.h"

namespace tarsel::transport::trusttunnel {

extern const Error kErrRequireH2;  // "require alpn h2"
extern const Error kErrRequireH3;  // "require alpn h3"

struct ClientOptions {
  std::shared_ptr<constant::Dialer> Dialer;
  // The adapter's dial options, for the QUIC socket.
  std::vector<component::dialer::Option> DialOptions;
  // host:port, an IPv6 host in brackets.
  std::string Server;
  std::string Username;
  std::string Password;
  vmess::TLSConfig TLSConfig;
  bool QUIC = false;
  std::string QUICCongestionControl;
  int QUICCwnd = 0;
  std::string QUICBBRProfile;
  bool HealthCheck = false;
  int MaxConnections = 0;
  int MinStreams = 0;
  int MaxStreams = 0;
  // The clock of the pool's idle checks; empty is the steady clock.
  std::function<std::chrono::steady_clock::time_point()> Now;
};

class Client : public std::enable_shared_from_this<Client> {
 public:
  // Makes no connection yet. An ALPN list without "h2" ("h3" with QUIC) is refused; an empty
  // one becomes ["h2"] (["h3"]).
  static Result<std::shared_ptr<Client>> New(ClientOptions options);
  ~Client();

  // A stream to "host:port". Returns once the request went out on a connection, before the
  // server answered: a refusal ("unexpected status code: %d") comes with the first read.
  common::net::conn::Task<Result<common::net::conn::ConnPtr>> Dial(context::ContextPtr ctx,
                                                                   std::string target);
  // One UDP flow ("_udp2"); every datagram names its own IP destination.
  common::net::conn::Task<Result<common::net::conn::PacketConnPtr>> ListenPacket(
      context::ContextPtr ctx);
  // A "_check" request: the server answers 200 and ends the exchange.
  common::net::conn::Task<Error> HealthCheck();
  void Close();
  // Closes the connections without open streams; the next stream dials again.
  void CloseIdle();

  // Streams open now.
  int64_t Count() const { return count_->load(); }
  // When the last stream closed (the start when none was opened).
  std::chrono::steady_clock::time_point IdleSince() const;

 private:
  Client(ClientOptions options, component::ca::TLSConfigPtr quic_tls);
  // Probes the server after every idle interval until the client closes or is gone.
  static common::net::conn::Task<void> ProbeLoop(std::weak_ptr<Client> weak);
  common::net::conn::Task<Result<std::shared_ptr<StreamConn>>> Open(std::string authority,
                                                                    std::string user_agent);
  common::net::conn::Task<Result<std::shared_ptr<StreamConn>>> OpenH3(context::ContextPtr ctx,
                                                                      std::string authority,
                                                                      std::string user_agent);
  common::net::conn::Task<Error> HealthCheckH3();
  // Counts a stream opened; the function gives it back.
  std::function<void()> CountStream();

  ClientOptions options_;
  std::string auth_;
  std::unique_ptr<component::http2::Transport> http_;  // HTTP/2
  component::ca::TLSConfigPtr quic_tls_;               // HTTP/3
  std::unique_ptr<quic::http3::SharedSession> h3_;     // HTTP/3
  std::shared_ptr<std::atomic<int64_t>> count_ = std::make_shared<std::atomic<int64_t>>(0);
  std::shared_ptr<std::atomic<int64_t>> idle_since_;
  std::once_flag probe_started_;
  // When a stream was last accepted or a probe ended, for the idle probe.
  std::atomic<int64_t> last_answer_{0};
  std::atomic<bool> closed_{false};
};

class PoolClient {
 public:
  // With all three limits 0 the pool holds up to 8 clients and adds one when every client has
  // 5 open streams. Without a "max-connections" the pool is still capped at 8 clients, and a
  // client without streams for 30 s is let go. The 30 s are checked when a stream is opened: a
  // client found idle that long closes its connection (bounded pool) or goes (unbounded).
  static Result<std::unique_ptr<PoolClient>> New(ClientOptions options);

  common::net::conn::Task<Result<common::net::conn::ConnPtr>> Dial(context::ContextPtr ctx,
                                                                   std::string target);
  common::net::conn::Task<Result<common::net::conn::PacketConnPtr>> ListenPacket(
      context::ContextPtr ctx);
  // Closes and forgets every client; a later stream makes a new one.
  Error Close();

  // The clients in creation order.
  std::vector<std::shared_ptr<Client>> Clients();

 private:
  explicit PoolClient(ClientOptions options) : options_(std::move(options)) {}
  Result<std::shared_ptr<Client>> GetClient();

  std::mutex mutex_;
  ClientOptions options_;
  int max_connections_ = 0;
  int min_streams_ = 0;
  int max_streams_ = 0;
  std::vector<std::shared_ptr<Client>> clients_;
};

// HTTP/3: the QUIC connection's idle time-out and each stream's receive window.
inline constexpr std::chrono::seconds kQuicIdleTimeout{74};
inline constexpr uint64_t kQuicStreamWindow = 131072;

// The pool's bounds when "max-connections" is not set.
inline constexpr size_t kUnboundedPoolCap = 8;
inline constexpr std::chrono::seconds kIdleClientDrop{30};

}  // namespace tarsel::transport::trusttunnel

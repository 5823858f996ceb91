#pragma once
// The client half of the Sudoku HTTP tunnel in stream and poll modes: one Sudoku connection
// spread over short HTTP requests sent through an HTTP transport (HTTP/1.1 or HTTP/2 over the
// adapter's own dialer; nothing from the environment). An authorize request opens a session;
// the connection's writes become numbered uploads, its reads come from one pull at a time, and
// each pull names the downlink offset already received so that a cut pull is resumed without
// loss or repetition. A failing server is retried (10, 20, 40, 80, 160, then 250 ms apart)
// until it has failed for `give_up_after`; the tunnel then ends with the last error.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "constant/context_fwd.h"
#include "transport/sudoku/preconnect_pool.h"
#include "transport/xhttp/transport.h"

namespace tarsel::transport::sudoku {

namespace conn = common::net::conn;

// The key exchange riding the tunnel's opening request: the payload goes out in "ed", the
// server's answer payload comes back to `handle_response`, and once `ready` the tunnel's
// connection is handed to `wrap` (which needs no in-tunnel round trip).
struct TunnelEarlyHandshake {
  std::vector<uint8_t> request_payload;
  std::function<conn::Task<Error>(std::vector<uint8_t>)> handle_response;
  std::function<bool()> ready;
  std::function<Result<conn::ConnPtr>(conn::ConnPtr)> wrap;
};

struct TunnelClientOptions {
  // "stream" or "poll".
  std::string mode = "stream";
  // "https" when the transport runs TLS.
  std::string scheme = "http";
  // The server "host:port" or the configured mask host; the Host field drops a default port.
  std::string host{};
  std::string path_root{};
  // The tunnel key ws upgrades prove (the Sudoku key).
  std::string auth_key{};
  conn::Clock::duration give_up_after = std::chrono::seconds(30);
  // How long the head of an answer may take (a silent server is then retried; the authorize
  // request fails, and "auto" tries poll).
  conn::Clock::duration answer_timeout = std::chrono::seconds(20);
  // None: the caller runs the key exchange inside the tunnel.
  std::shared_ptr<TunnelEarlyHandshake> early{};
};

// The connection a tunnel hands its caller: wrapped by the early handshake once it completed,
// else as it is.
Result<conn::ConnPtr> ApplyEarlyHandshake(conn::ConnPtr tunnel, const TunnelClientOptions& options);

// The Host field: `host` without the scheme's default port.
std::string TunnelHostField(const std::string& host, const std::string& scheme);

// The wait before retry `attempt` (0 first) of a failed request.
conn::Clock::duration TunnelRetryDelay(int attempt);

// Authorizes a session and returns its connection. Fails when the authorize answer is not
// 200, carries no token, or lacks "cap=upload-seq" (a server that cannot order uploads). The
// tunnel owns `transport`: it closes it when it closes or the dial fails.
conn::Task<Result<conn::ConnPtr>> DialHttpTunnel(xhttp::HttpTransportPtr transport,
                                                 TunnelClientOptions options);

// One HTTP client many tunnels share: a new tunnel mostly finds a connection kept alive by an
// earlier one, and a few are prepared while its authorize request is in flight. The tunnels do
// not own it: closing one leaves the client, and the other tunnels, as they are.
class TunnelClient : public std::enable_shared_from_this<TunnelClient> {
 public:
  // Every request and every tunnel of the client run on `ex` (the transport and the pool are
  // not used from two threads at once); `pool`, when given, is filled with `prepare`.
  TunnelClient(conn::Executor ex, xhttp::HttpTransportPtr transport,
               std::shared_ptr<PreparedConnPool> pool, PreparedConnPool::DialFunc prepare);

  // A tunnel in `options.mode`, "stream" or "poll" (ws upgrades a connection of its own).
  conn::Task<Result<conn::ConnPtr>> DialTunnel(TunnelClientOptions options);
  // Closes the kept and prepared connections; the client stays usable, and tunnels on it go on.
  void CloseIdleConnections();

 private:
  static conn::Task<Result<conn::ConnPtr>> DialOnExecutor(std::shared_ptr<TunnelClient> self,
                                                          TunnelClientOptions options);

  const conn::Executor ex_;
  const xhttp::HttpTransportPtr transport_;
  const std::shared_ptr<PreparedConnPool> pool_;
  const PreparedConnPool::DialFunc prepare_;
};

// Upgrades `raw`, a connection to the server or its front, to a ws tunnel on {root}/ws whose
// upgrade carries the tunnel token (in "Authorization" and the "auth" query).
conn::Task<Result<conn::ConnPtr>> DialWebSocketTunnel(context::ContextPtr ctx, conn::ConnPtr raw,
                                                      TunnelClientOptions options);

}  // namespace tarsel::transport::sudoku

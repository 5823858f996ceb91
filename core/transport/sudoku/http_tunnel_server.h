#pragma once
// The server half of the Sudoku HTTP tunnel. Every connection the Sudoku listener accepts
// passes through HandleConn, which reads the first request by hand and either passes the
// connection on (every byte it read replayed) to the Sudoku handshake or, for a rejected
// tunnel request with a fallback configured, to the fallback; or returns the inner connection
// of a new tunnel; or answers the request itself.
//
// Stream and poll tunnels spread one Sudoku connection over many short requests: the
// authorize request creates a session whose half pipe joins uploads (written in sequence
// order) and pulls (the downlink, streamed back). Each pull names the downlink offset the
// client holds ("off"), and the server keeps every byte past it until a later pull
// acknowledges it, so a pull cut mid-segment neither loses nor repeats bytes. Sessions are
// capped per listener and per source address (503 beyond); idle ones are reaped.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/net/conn/conn.h"
#include "transport/sudoku/obfs/httpmask/request_head.h"
#include "transport/sudoku/obfs/httpmask/tunnel_auth.h"
#include "transport/sudoku/obfs/httpmask/tunnel_values.h"

namespace tarsel::transport::sudoku {

namespace conn = common::net::conn;

// What the server's early handshake made of a request's "ed": the payload for the answer, and
// the wrapping of the tunnel's connection (the key exchange then already happened).
struct PreparedEarlyHandshake {
  std::vector<uint8_t> response_payload;
  std::function<Result<conn::ConnPtr>(conn::ConnPtr)> wrap;
  std::string user_hash;
};
using PrepareEarlyHandshake =
    std::function<conn::Task<Result<PreparedEarlyHandshake>>(std::vector<uint8_t>)>;

struct TunnelServerOptions {
  // "stream", "poll", "ws", "auto" or "legacy" (normalised).
  std::string mode;
  std::string path_root;
  // The tunnel key of ws tokens; must not be empty (an empty key would authenticate nobody).
  std::string auth_key;
  // Rejected requests go, replayed, to the fallback instead of being answered.
  bool pass_through_on_reject = false;
  std::chrono::steady_clock::duration pull_read_timeout = std::chrono::seconds(10);
  std::chrono::steady_clock::duration session_ttl = std::chrono::seconds(120);
  size_t max_sessions = 1024;
  // Sessions of one source address that have not pulled yet: a front such as nginx is one
  // source for all its clients, and a running tunnel pulls at once.
  size_t max_sessions_per_source = 64;
  // None: "ed" is checked for its form and otherwise ignored.
  PrepareEarlyHandshake early_handshake{};
  // The clock of session activity (tests replace it).
  std::function<conn::Clock::time_point()> now = [] { return conn::Clock::now(); };
  // The wall clock, in Unix seconds, that ws tokens are checked against (tests pin it).
  std::function<int64_t()> unix_now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
};

enum class TunnelHandling {
  kPassThrough,  // run the Sudoku handshake (or the fallback, when rejected) over `conn`
  kStartTunnel,  // run the Sudoku handshake over `conn` with the HTTP mask off
  kDone,         // the request was answered; nothing more to do
};

struct TunnelHandleResult {
  TunnelHandling handling = TunnelHandling::kDone;
  conn::ConnPtr conn;
  // A tunnel request refused while a fallback is configured: `conn` replays it for the
  // fallback.
  bool rejected = false;
  Error err;
};

class TunnelServer : public std::enable_shared_from_this<TunnelServer> {
 public:
  // Fails for an empty tunnel key.
  static Result<std::shared_ptr<TunnelServer>> New(TunnelServerOptions options);

  conn::Task<TunnelHandleResult> HandleConn(conn::ConnPtr c);

  // Removes sessions without a running pull idle for the time to live (run by each authorize
  // and by the listener's timer; tests call it with their clock).
  void ReapIdle();
  size_t SessionCount();

 private:
  struct PullLease;
  struct Session;
  struct Request;

  explicit TunnelServer(TunnelServerOptions options) : options_(std::move(options)) {}

  conn::Task<TunnelHandleResult> Dispatch(Request& req);
  conn::Task<TunnelHandleResult> HandleSessionRequest(Request& req, bool poll);
  conn::Task<TunnelHandleResult> Reject(Request& req, int status, std::string_view text);
  conn::Task<TunnelHandleResult> Answer(Request& req, int status, std::string_view text = {});
  // The 200 of a request read to its end, keeping the connection open where the request allows.
  conn::Task<TunnelHandleResult> AnswerTaken(Request& req);
  conn::Task<TunnelHandleResult> SingleRequestStream(Request& req);
  conn::Task<TunnelHandleResult> HandleWebSocket(Request& req);
  // The tunnel end `wrap` made of `end`, marked with the user hash; none when `wrap` is unset.
  static Result<conn::ConnPtr> WrapEarly(const PreparedEarlyHandshake& prepared, conn::ConnPtr end);

  // Sessions.
  conn::Task<TunnelHandleResult> Authorize(Request& req, std::vector<uint8_t> early);
  conn::Task<TunnelHandleResult> Push(Request& req, const std::string& token, uint64_t seq,
                                      bool poll);
  conn::Task<TunnelHandleResult> Pull(Request& req, const std::string& token, bool poll);
  conn::Task<Error> Deliver(const std::string& token, const std::shared_ptr<Session>& s,
                            uint64_t seq, std::vector<uint8_t> data);
  conn::Task<std::shared_ptr<PullLease>> BeginPull(const std::string& token,
                                                   const std::shared_ptr<Session>& s,
                                                   conn::ConnPtr http);
  void EndPull(const std::shared_ptr<Session>& s, const std::shared_ptr<PullLease>& lease);
  bool HasSession(const std::string& token);
  std::shared_ptr<Session> Touch(const std::string& token);
  void CloseSession(const std::string& token);
  void CloseUplink(const std::string& token);
  // Under mu_: takes the entry out of the table and its per-source count.
  std::shared_ptr<Session> Remove(const std::string& token);

  const TunnelServerOptions options_;
  std::optional<obfs::httpmask::TunnelAuth> auth_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
  std::map<std::string, size_t> unpulled_per_source_;
};

}  // namespace tarsel::transport::sudoku

#pragma once
// The session pool of a client: a stream is opened in the newest idle session when there is
// one, in a new session otherwise. A session whose stream closed goes back to the pool; a
// cleanup every check interval closes sessions idle longer than the time-out, except the
// `min_idle_session` newest ones, whose idle time starts over.
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "constant/context_fwd.h"
#include "transport/anytls/session/session.h"

namespace tarsel::transport::anytls::session {

// Dials one new authenticated connection; its executor becomes the session's.
using DialOutFunc = std::function<Task<Result<conn::ConnPtr>>(context::ContextPtr)>;

struct ClientOptions {
  std::shared_ptr<padding::Scheme> padding;
  std::string client_metadata;
  // 5 seconds or less (0 included) means 30 seconds, for both.
  std::chrono::milliseconds idle_session_check_interval{0};
  std::chrono::milliseconds idle_session_timeout{0};
  int min_idle_session = 0;
  bool disable_reuse = false;
  std::chrono::milliseconds syn_ack_timeout = kSynAckTimeout;
};

class Client : public std::enable_shared_from_this<Client> {
 public:
  Client(DialOutFunc dial_out, ClientOptions options);
  ~Client();

  // A stream in a pooled or new session. "failed to create session: %w" when dialling fails,
  // "failed to create stream: %w" when the session cannot open one (it is closed then).
  Task<Result<conn::ConnPtr>> CreateStream(context::ContextPtr ctx);
  // Closes every session; later CreateStream calls fail. Any thread.
  Error Close();

  // Closes the expired idle sessions beyond the newest `min_idle_session` (the cleanup's step).
  void CleanupIdle(conn::Clock::time_point now);

  std::chrono::milliseconds CheckInterval() const { return check_interval_; }
  std::chrono::milliseconds IdleTimeout() const { return idle_timeout_; }
  size_t NumSessions() const;
  size_t NumIdleSessions() const;
  // The seq of the idle sessions, newest first.
  std::vector<uint64_t> IdleSeqs() const;

 private:
  Task<Result<std::shared_ptr<Session>>> NewSession(context::ContextPtr ctx);
  void StreamClosed(const std::shared_ptr<Session>& s);
  void StartCleanup(conn::Executor ex);
  static Task<void> CleanupLoop(std::weak_ptr<Client> weak,
                                std::shared_ptr<boost::asio::steady_timer> timer,
                                std::chrono::milliseconds interval);

  DialOutFunc dial_out_;
  ClientOptions options_;
  std::chrono::milliseconds check_interval_;
  std::chrono::milliseconds idle_timeout_;

  std::atomic<uint64_t> session_counter_{0};
  std::atomic<bool> closed_{false};

  struct Idle {
    std::shared_ptr<Session> session;
    conn::Clock::time_point idle_since;
  };
  mutable std::mutex idle_mu_;
  // Keyed by the complement of seq: ascending order is newest first.
  std::map<uint64_t, Idle> idle_;
  mutable std::mutex sessions_mu_;
  std::map<uint64_t, std::shared_ptr<Session>> sessions_;
  std::shared_ptr<boost::asio::steady_timer> cleanup_timer_;
};

}  // namespace tarsel::transport::anytls::session

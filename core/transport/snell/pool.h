#pragma once
// Sessions kept between requests: a request that ended cleanly in both directions (each side
// sent its zero chunk) hands its encrypted session back, and the next request of the adapter
// runs on it without a new dial. At most 10 sessions wait, each for at most 15 seconds.
//
// A session belongs to the executor of the coroutine that dialled it; a request made on
// another executor reaches it through PoolConn, whose operations hop to the session's
// executor and back.
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/waiters.h"
#include "transport/snell/stream.h"

namespace tarsel::transport::snell {

class Pool;

// One request's stream over a session of the pool.
class PoolConn final : public conn::Conn, public std::enable_shared_from_this<PoolConn> {
 public:
  PoolConn(std::shared_ptr<ClientConn> session, std::weak_ptr<Pool> pool);
  ~PoolConn() override;

  // The request header went out: a clean end hands the session back.
  void MarkReusable();

  conn::Executor get_executor() override { return ex_; }
  // The server's end-of-request chunk reads as the end of input.
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override;
  // Sends the end-of-request chunk of a reusable request; closes the session otherwise.
  Error CloseWrite() override;
  // Ends the request: the session goes back to the pool when both sides ended it, else it is
  // closed.
  Error Close() override;
  conn::Addr LocalAddr() override { return local_; }
  conn::Addr RemoteAddr() override { return remote_; }
  Error SetReadDeadline(conn::Deadline t) override;
  Error SetWriteDeadline(conn::Deadline t) override;

 private:
  template <class T>
  conn::Task<T> OnSession(std::function<conn::Task<T>()> task);
  conn::Task<void> CloseWriteHere();
  conn::Task<void> CloseHere();

  std::shared_ptr<ClientConn> session_;
  std::weak_ptr<Pool> pool_;
  conn::Executor ex_;
  conn::Addr local_;
  conn::Addr remote_;
  // 0 fresh, 1 reusable (the header went out), 2 write side closed; set from any thread.
  std::atomic<int> state_{0};
  // The rest is touched on the session's executor only.
  bool reusable_ = false;
  bool peer_closed_ = false;
  bool close_write_started_ = false;
  bool close_write_done_ = false;
  bool close_started_ = false;
  int reading_ = 0;
  int writing_ = 0;
  Error close_write_err_;
  conn::Waiters close_write_waiters_;
};

class Pool final : public std::enable_shared_from_this<Pool> {
 public:
  using Factory = std::function<conn::Task<Result<std::shared_ptr<ClientConn>>>()>;
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr size_t kMaxIdle = 10;
  static constexpr std::chrono::milliseconds kMaxIdleAge{15000};

  // `now` tells the time idle ages are measured by (a test passes its own clock).
  explicit Pool(Factory factory, Now now = std::chrono::steady_clock::now)
      : factory_(std::move(factory)), now_(std::move(now)) {}
  ~Pool();

  // An idle session young enough, else a new one from the factory (whose error is returned).
  conn::Task<Result<std::shared_ptr<PoolConn>>> Get();
  // Stores a session whose request ended cleanly; a full pool closes it instead.
  void Put(std::shared_ptr<ClientConn> session);
  size_t Idle() const;

 private:
  struct IdleSession {
    std::shared_ptr<ClientConn> session;
    std::chrono::steady_clock::time_point since;
  };
  static void CloseOnItsExecutor(std::shared_ptr<ClientConn> session);

  Factory factory_;
  Now now_;
  mutable std::mutex mu_;
  std::deque<IdleSession> idle_;
};

}  // namespace tarsel::transport::snell

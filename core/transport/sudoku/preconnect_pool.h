#pragma once
// Connections to a tunnel's server dialled ahead of need: while the authorize request is in
// flight, a few connections are opened so that the pulls and uploads that follow find one
// ready. A prepared connection is handed out for 4 s after its dial finished (the server or a
// front may drop an idle one soon after); a process-wide limiter bounds how many are being
// dialled or wait at once, and a dial that finds it exhausted dials nothing.
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"

namespace tarsel::transport::sudoku {

namespace conn = common::net::conn;

class PreconnectLimiter : public std::enable_shared_from_this<PreconnectLimiter> {
 public:
  explicit PreconnectLimiter(size_t slots) : free_(slots) {}
  // The one every pool of the process shares: 64 slots.
  static std::shared_ptr<PreconnectLimiter> Global();

  // A slot, given back when the token goes; null when none is free.
  std::shared_ptr<void> Acquire();
  size_t Free();

 private:
  std::mutex mu_;
  size_t free_;
};

class PreparedConnPool : public std::enable_shared_from_this<PreparedConnPool> {
 public:
  using DialFunc = std::function<conn::Task<Result<conn::ConnPtr>>()>;
  struct Options {
    std::shared_ptr<PreconnectLimiter> limiter = PreconnectLimiter::Global();
    conn::Clock::duration expiry = std::chrono::seconds(4);
    // The clock of expiry (tests replace it).
    std::function<conn::Clock::time_point()> now = [] { return conn::Clock::now(); };
  };

  PreparedConnPool(conn::Executor ex, Options options);
  // Nobody waits on a pool that goes: its connections close, no wake-up is needed.
  ~PreparedConnPool() {
    for (auto& p : ready_)
      p.Drop();
  }

  // Starts dials until `target` connections are ready or being dialled; returns how many it
  // started.
  size_t Fill(size_t target, DialFunc dial);
  // A ready connection, waiting while dials are pending; null when none is ready or pending.
  conn::Task<conn::ConnPtr> Take();
  // Closes every waiting connection; dials still running close theirs when they finish.
  void Close();
  // Closes every waiting connection; the pool stays usable.
  void ClearIdle();
  size_t Ready();
  size_t Pending();

 private:
  struct Prepared {
    conn::ConnPtr conn;
    conn::Clock::time_point expires;
    std::shared_ptr<void> token;
    // Closes it at its expiry when nobody took it by then.
    std::shared_ptr<boost::asio::steady_timer> expiry;
    // Leaves the pool, handed out or not: its expiry is of no use any more.
    void Leave() {
      if (expiry) expiry->cancel();
    }
    void Drop() {
      Leave();
      conn->Close();
    }
  };

  void CloseReady(bool for_good);
  void Expire(const conn::ConnPtr& c);
  static conn::Task<void> DialOne(std::shared_ptr<PreparedConnPool> pool, DialFunc dial);
  // Under mu_: wakes every Take waiting for a change.
  void NotifyLocked();

  conn::Executor ex_;
  Options options_;
  std::mutex mu_;
  std::deque<Prepared> ready_;
  size_t pending_ = 0;
  bool closed_ = false;
  std::shared_ptr<boost::asio::steady_timer> changed_;
};

}  // namespace tarsel::transport::sudoku

#pragma once
// One at a time across executors and threads: making a DNS-over-HTTPS client or one of its
// connections. Those are rare and short next to the queries, so a waiter simply looks again
// every few milliseconds instead of holding a strand that could outlive its executor.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <mutex>

#include "common/net/conn/conn.h"

namespace tarsel::dns {

class dohTurn {
 public:
  // Waits until the turn is free and takes it; gives how long that took.
  common::net::conn::Task<common::net::conn::Clock::duration> Take() {
    const auto start = common::net::conn::Clock::now();
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (!taken_) {
          taken_ = true;
          break;
        }
      }
      timer.expires_after(std::chrono::milliseconds(5));
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    co_return common::net::conn::Clock::now() - start;
  }
  void Give() {
    std::lock_guard lock(mu_);
    taken_ = false;
  }

 private:
  std::mutex mu_;
  bool taken_ = false;
};

}  // namespace tarsel::dns

#pragma once
// A strand made on the first caller's executor, for a client that makes its connections for
// callers on any executor one at a time: Run takes the making over to the strand and resumes
// the caller with its value (on_executor.h).
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <mutex>
#include <optional>
#include <utility>

#include "common/net/conn/conn.h"
#include "transport/layer/on_executor.h"

namespace tarsel::transport::layer {

class LazyStrand {
 public:
  // The strand, made from `caller` the first time. Safe from any thread.
  common::net::conn::Executor Get(const common::net::conn::Executor& caller) {
    std::lock_guard lock(mu_);
    if (!strand_) strand_ = boost::asio::make_strand(caller);
    return *strand_;
  }

  // The strand when a caller made it already: a Close has nothing to reach before that.
  std::optional<common::net::conn::Executor> IfMade() const {
    std::lock_guard lock(mu_);
    return strand_;
  }

  template <class T>
  common::net::conn::Task<T> Run(common::net::conn::Task<T> task) {
    const common::net::conn::Executor caller = co_await boost::asio::this_coro::executor;
    const common::net::conn::Executor strand = Get(caller);
    auto on_strand = OnExecutor(strand, std::move(task));
    T out = co_await std::move(on_strand);
    co_return out;
  }

 private:
  mutable std::mutex mu_;
  std::optional<common::net::conn::Executor> strand_;
};

}  // namespace tarsel::transport::layer

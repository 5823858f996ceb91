#pragma once
// A strand made on first use from the executor of the first caller and shared by every later
// one: an object that is built before any executor is known serialises work on it this way.
#include <boost/asio/strand.hpp>
#include <mutex>
#include <optional>

#include "common/net/conn/conn.h"

namespace tarsel::transport::layer {

class LazyStrand {
 public:
  // The strand; `user` makes it when there is none yet. Any thread.
  common::net::conn::Executor Get(const common::net::conn::Executor& user) {
    std::lock_guard lock(mu_);
    if (!strand_) strand_ = boost::asio::make_strand(user);
    return *strand_;
  }

 private:
  std::mutex mu_;
  std::optional<common::net::conn::Executor> strand_;
};

}  // namespace tarsel::transport::layer

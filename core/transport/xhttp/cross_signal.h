#pragma once
// CrossSignal: coroutines on any executors waiting for "something changed" in state that a
// std::mutex guards (the requests of one XHTTP session arrive on different connections, each
// on its own strand).
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <mutex>
#include <vector>

#include "common/net/conn/conn.h"

namespace tarsel::transport::xhttp {

class CrossSignal {
 public:
  // Called with `lock` held on the state's mutex; releases it while waiting and holds it again
  // on return. Returns on WakeAll or when `until` passes (kNoDeadline: only WakeAll).
  common::net::conn::Task<void> Wait(std::unique_lock<std::mutex>& lock,
                                     common::net::conn::Deadline until = {});
  // Called with the state's mutex held.
  void WakeAll();

 private:
  std::vector<std::shared_ptr<boost::asio::steady_timer>> waiting_;
};

}  // namespace tarsel::transport::xhttp

#pragma once
// A start that runs at most once, in a task of its own: every caller waits for its result or
// for the end of its own context, whichever comes first, and a caller that stops waiting
// leaves the start running.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/errors/errors.h"
#include "common/net/conn/conn.h"
#include "constant/context_fwd.h"

namespace tarsel::adapter::outbound {

class BackgroundStart {
 public:
  using Start = std::function<common::net::conn::Task<Error>()>;

  // The first call launches `start` on the caller's executor; every call returns its result,
  // or the context's error when `ctx` ends first.
  common::net::conn::Task<Error> Wait(context::ContextPtr ctx, Start start);
  // When nothing was launched yet, settles the result as `err` so that nothing ever is;
  // true when it did.
  bool Settle(Error err);

 private:
  struct State {
    std::mutex mu;
    bool launched = false;
    bool finished = false;
    Error result;
    std::vector<std::function<void()>> wakes;
  };
  static common::net::conn::Task<void> Run(std::shared_ptr<State> state, Start start);

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tarsel::adapter::outbound

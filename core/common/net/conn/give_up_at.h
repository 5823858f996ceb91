#pragma once
// A set-up step's deadline: `give_up` runs on `ex` at `deadline` unless Done came first. Done
// may be called on any executor; the timer then ends at once, so it holds no run loop up.
#include <functional>
#include <memory>

#include "common/net/conn/conn.h"

namespace tarsel::common::net::conn {

class GiveUpAt {
 public:
  GiveUpAt(Executor ex, Deadline deadline, std::function<void()> give_up);
  ~GiveUpAt() { Done(); }
  GiveUpAt(const GiveUpAt&) = delete;
  GiveUpAt& operator=(const GiveUpAt&) = delete;
  void Done();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tarsel::common::net::conn

/*
 * Runs a callback at a deadline. The state is shared by the owner, the pending wait and the posted
 * cancellation, so the owner may be destroyed before either handler has run.
 */
#include "common/net/conn/give_up_at.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace tarsel::common::net::conn {

struct GiveUpAt::State {
  explicit State(Executor ex, Deadline deadline) : timer(ex, deadline) {}
  boost::asio::steady_timer timer;
  std::function<void()> give_up;
  bool done = false;  // touched on the timer's executor only
};

GiveUpAt::GiveUpAt(Executor ex, Deadline deadline, std::function<void()> give_up)
    : state_(std::make_shared<State>(ex, deadline)) {
  state_->give_up = std::move(give_up);
  state_->timer.async_wait([s = state_](const boost::system::error_code& ec) {
    // A wait that has already completed cannot be cancelled and reports no error, so done is
    // tested too.
    if (!ec && !s->done) s->give_up();
    s->give_up = nullptr;
  });
}

void GiveUpAt::Done() {
  if (!state_) return;
  boost::asio::post(state_->timer.get_executor(), [s = state_] {
    s->done = true;
    s->timer.cancel();
  });
  state_ = nullptr;
}

}  // namespace tarsel::common::net::conn

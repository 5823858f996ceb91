/*
 * Races connection work against a cancellation context, using one closing callback for a guarded
 * handshake and a relay alike. When the work ends, the callback is unregistered; if it had already
 * started, the code waits for `finished` before it reports the context's error. Waiting must
 * happen on the connections' executor, since the shared state has no lock.
 */
#include "common/net/context_conn.h"

#include <boost/asio/post.hpp>

#include "common/net/conn/waiters.h"
#include "common/net/relay.h"

namespace tarsel::common::net {

struct ContextGuard::State {
  bool finished = false;
  conn::Waiters waiters;
};

namespace {

// Registers "close these connections on their executor" to run when ctx ends.
std::function<bool()> CloseOnEnd(const common::cancel::ContextPtr& ctx,
                                 std::shared_ptr<ContextGuard::State> state,
                                 std::vector<conn::ConnPtr> conns) {
  return ctx->AfterFunc([state, conns = std::move(conns)] {
    // `conns` must not be empty: the first one's executor closes them all.
    boost::asio::post(conns.front()->get_executor(), [state, conns] {
      for (const auto& c : conns)
        (void)c->Close();
      // Set only after every Close call, so a waiter never goes on halfway through them.
      state->finished = true;
      state->waiters.Wake();
    });
  });
}

}  // namespace

ContextGuard::ContextGuard(common::cancel::ContextPtr ctx, conn::ConnPtr c)
    : ctx_(std::move(ctx)), state_(std::make_shared<State>()) {
  stop_ = CloseOnEnd(ctx_, state_, {std::move(c)});
}

conn::Task<void> ContextGuard::Done(Error* err) {
  if (stop_()) co_return;
  auto state = state_;
  while (!state->finished)
    co_await state->waiters.Wait();
  if (Error ctx_err = ctx_->Err(); ctx_err && err != nullptr) *err = ctx_err;
}

ContextGuard SetupContextForConn(common::cancel::ContextPtr ctx, conn::ConnPtr c) {
  return ContextGuard(std::move(ctx), std::move(c));
}

conn::Task<Error> RelayContext(common::cancel::ContextPtr ctx, conn::ConnPtr left,
                               conn::ConnPtr right) {
  if (!ctx->CanEnd()) {
    co_await Relay(std::move(left), std::move(right));
    co_return Error();
  }
  auto state = std::make_shared<ContextGuard::State>();
  auto stop = CloseOnEnd(ctx, state, {left, right});
  co_await Relay(left, right);
  // A relay that ended by itself gives an empty error, whatever the reason it stopped.
  if (stop()) co_return Error();
  while (!state->finished)
    co_await state->waiters.Wait();
  co_return ctx->Err();
}

}  // namespace tarsel::common::net

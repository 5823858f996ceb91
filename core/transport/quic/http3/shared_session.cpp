/*
 * Get returns the stored session while it is alive; otherwise callers meet in one singleflight
 * dial, which connects, starts a session and stores it. The mutex guards just the stored pointer
 * and is never held across a co_await. Drop clears that pointer and closes the session in the
 * background.
 */
#include "transport/quic/http3/shared_session.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/net/conn/on_executor.h"

namespace tarsel::transport::quic::http3 {

namespace asio = boost::asio;
using nc::OnExecutor;

SharedSession::SharedSession(DialQuicFn dial, context::cancel::ContextPtr run_ctx,
                             Session::Options options)
    : dial_(std::move(dial)), run_ctx_(std::move(run_ctx)), options_(std::move(options)) {}

std::shared_ptr<LiveSession> SharedSession::Current() {
  std::lock_guard lock(mu_);
  return live_;
}

nc::Task<Result<std::shared_ptr<LiveSession>>> SharedSession::Get(context::cancel::ContextPtr ctx) {
  std::shared_ptr<LiveSession> live = Current();
  // A session whose connection ended (idle, closed by the server) serves no stream.
  if (live && live->Ended()) {
    Drop(live);
    live = nullptr;
  }
  if (live) co_return live;
  const common::singleflight::Group<std::shared_ptr<LiveSession>>::Function dial = [this, ctx] {
    return Dial(ctx);
  };
  auto r = co_await dialing_.Do("dial", dial);
  if (r.Err) co_return r.Err;
  co_return r.Val;
}

nc::Task<Result<std::shared_ptr<LiveSession>>> SharedSession::Dial(
    context::cancel::ContextPtr ctx) {
  // An earlier flight may have stored a session between this caller's check in Get and its own
  // flight, so look again before dialling a second connection.
  if (auto live = Current(); live && !live->Ended()) co_return live;
  if (Error err = run_ctx_->Err()) co_return err;
  // Counted before the outcome is known, so failed dials count too.
  ++dials_;
  auto quic = co_await dial_(ctx);
  if (!quic) co_return quic.error();
  auto start = [](std::shared_ptr<QuicConn> q,
                  Session::Options options) -> nc::Task<Result<std::shared_ptr<LiveSession>>> {
    auto live = LiveSession::Start(q, Session::Side::kClient, std::move(options));
    if (!live) {
      co_await q->Close(0, "");
      co_return live.error();
    }
    co_return *live;
  };
  // Starting happens on the connection's own executor, not the caller's.
  auto live = co_await OnExecutor((*quic)->get_executor(), start(*quic, options_));
  if (!live) co_return live.error();
  // A Close while dialling leaves nothing behind.
  if (Error err = run_ctx_->Err()) {
    Drop(*live);
    co_return err;
  }
  std::lock_guard lock(mu_);
  live_ = *live;
  co_return live_;
}

void SharedSession::Drop(const std::shared_ptr<LiveSession>& live) {
  {
    std::lock_guard lock(mu_);
    // A late Drop of an old session must not clear its successor: if A failed and B is already
    // stored, Drop(A) closes A and leaves B.
    if (live_ == live) live_ = nullptr;
  }
  if (!live) return;
  // The session is a parameter, not a capture, so the coroutine frame keeps it alive until Close
  // finishes.
  auto close = [](std::shared_ptr<LiveSession> l) -> nc::Task<void> { co_await l->Close(); };
  asio::co_spawn(live->Quic().get_executor(), close(live), asio::detached);
}

void SharedSession::Close() {
  Drop(Current());
}

}  // namespace tarsel::transport::quic::http3

/*
 * Accepts connections in a background loop, runs each handshake in its own coroutine and queues
 * the results for Accept. The first Accept starts AcceptLoop, which spawns a Handshake per
 * connection; that appends to ready_ and wakes the waiters. The coroutines hold the listener by
 * shared pointer, so it stays alive while they run.
 */
#include "common/net/handshake_listener.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <deque>

#include "common/net/conn/waiters.h"

namespace tarsel::common::net {
namespace {
namespace asio = boost::asio;

class handleContextListener final : public conn::Listener,
                                    public std::enable_shared_from_this<handleContextListener> {
 public:
  handleContextListener(common::cancel::ContextPtr ctx, conn::ListenerPtr inner,
                        HandshakeFunc handle, PanicLog panic_log)
      : inner_(std::move(inner)), handle_(std::move(handle)), panic_log_(std::move(panic_log)) {
    std::tie(ctx_, cancel_) = common::cancel::Context::WithCancel(ctx);
  }

  conn::Executor get_executor() override { return inner_->get_executor(); }
  conn::Addr LocalAddr() override { return inner_->LocalAddr(); }

  conn::Task<Result<conn::ConnPtr>> Accept() override {
    auto self = shared_from_this();
    if (!started_) {
      started_ = true;
      asio::co_spawn(get_executor(), AcceptLoop(self), asio::detached);
    }
    // Checked again after every wake-up, because another caller may have taken the connection or
    // the wake may have come from Close.
    for (;;) {
      if (!ready_.empty()) {
        conn::ConnPtr c = std::move(ready_.front());
        ready_.pop_front();
        co_return c;
      }
      if (queue_closed_) co_return err_;
      co_await waiters_.Wait();
    }
  }

  Error Close() override {
    cancel_();
    // Before the first Accept there is no loop to record an error, so Close does it here. Setting
    // started_ keeps a later Accept from spawning one.
    if (!started_) {
      started_ = true;
      err_ = conn::kClosed;
      queue_closed_ = true;
    }
    Error err = inner_->Close();
    for (auto& c : ready_)
      (void)c->Close();
    ready_.clear();
    waiters_.Wake();
    return err;
  }

 private:
  static conn::Task<void> AcceptLoop(std::shared_ptr<handleContextListener> self) {
    for (;;) {
      Result<conn::ConnPtr> accepted = co_await self->inner_->Accept();
      if (!accepted) {
        // The error is kept, so every later Accept returns it too. One failed inner Accept ends
        // the loop for good.
        self->err_ = accepted.error();
        self->queue_closed_ = true;
        for (auto& c : self->ready_)
          (void)c->Close();
        self->ready_.clear();
        self->waiters_.Wake();
        co_return;
      }
      conn::ConnPtr c = *accepted;
      asio::co_spawn(self->get_executor(), Handshake(self, c),
                     [self, c](std::exception_ptr failure) {
                       // A null exception means the handshake returned normally and has already
                       // dealt with its connection.
                       if (!failure) return;
                       if (self->panic_log_) self->panic_log_(failure);
                       (void)c->Close();
                     });
    }
  }

  static conn::Task<void> Handshake(std::shared_ptr<handleContextListener> self, conn::ConnPtr c) {
    Result<conn::ConnPtr> handled = co_await self->handle_(self->ctx_, c);
    if (!handled) {
      (void)c->Close();
      co_return;
    }
    // A handshake may finish after Close. The context is checked as well, because queue_closed_
    // may be set only later, when the loop sees the inner listener fail.
    if (self->queue_closed_ || self->ctx_->Err()) {
      (void)(*handled)->Close();
      co_return;
    }
    self->ready_.push_back(*handled);
    self->waiters_.Wake();
  }

  conn::ListenerPtr inner_;
  HandshakeFunc handle_;
  PanicLog panic_log_;
  common::cancel::ContextPtr ctx_;
  common::cancel::CancelFunc cancel_;
  bool started_ = false;
  bool queue_closed_ = false;
  Error err_;
  std::deque<conn::ConnPtr> ready_;
  conn::Waiters waiters_;
};

}  // namespace

conn::ListenerPtr NewHandleContextListener(common::cancel::ContextPtr ctx, conn::ListenerPtr inner,
                                           HandshakeFunc handle, PanicLog panic_log) {
  return std::make_shared<handleContextListener>(std::move(ctx), std::move(inner),
                                                 std::move(handle), std::move(panic_log));
}

}  // namespace tarsel::common::net

#include "transport/openvpn/packet_mux.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>

#include "common/net/conn/errors.h"
#include "transport/openvpn/opcode.h"

namespace tarsel::transport::openvpn {

namespace asio = boost::asio;

const Error& ErrRetransmitterStopped() {
  static const Error e = Error::New("openvpn control retransmitter stopped");
  return e;
}

std::shared_ptr<PacketMux> PacketMux::New(std::shared_ptr<PacketIO> io) {
  std::shared_ptr<PacketMux> mux(new PacketMux(std::move(io)));
  asio::co_spawn(mux->get_executor(), mux->Run(), asio::detached);
  return mux;
}

std::function<bool()> PacketMux::WakeOnEnd(const ContextPtr& ctx, conn::Waiters& w,
                                           std::weak_ptr<const void> owner) {
  if (!ctx || !ctx->CanEnd()) return {};
  conn::Executor ex = get_executor();
  conn::Waiters* target = &w;
  return ctx->AfterFunc([owner, ex, target] {
    asio::post(ex, [owner, target] {
      if (auto alive = owner.lock()) target->Wake();
    });
  });
}

conn::Task<void> PacketMux::Run() {
  auto self = shared_from_this();  // the read task keeps the multiplexer until it ends
  for (;;) {
    PacketRead r = co_await io_->ReadPacket();
    if (closed_) co_return;
    if (!r.packet.empty()) {
      const bool control = IsControlFirstByte(r.packet[0]);
      auto& queue = control ? control_ : data_;
      const size_t cap = control ? kControlQueue : kDataQueue;
      // A full queue stops reading until the consumer catches up; nothing is dropped.
      while (queue.size() >= cap && !closed_)
        co_await room_.Wait();
      if (closed_) co_return;
      queue.push_back(std::move(r.packet));
      (control ? control_ready_ : data_ready_).Wake();
    }
    if (r.err) {
      closeWithReadError(r.err);
      co_return;
    }
  }
}

Result<std::vector<uint8_t>> PacketMux::readAfterClose(std::deque<std::vector<uint8_t>>& q) {
  if (drain_reads_ && !q.empty()) {
    std::vector<uint8_t> p = std::move(q.front());
    q.pop_front();
    return p;
  }
  return terminalError();
}

conn::Task<Result<std::vector<uint8_t>>> PacketMux::read(ContextPtr ctx,
                                                         std::deque<std::vector<uint8_t>>& q,
                                                         conn::Waiters& ready, conn::Deadline until,
                                                         bool return_on_wake) {
  for (;;) {
    if (closed_) co_return readAfterClose(q);
    if (!q.empty()) {
      std::vector<uint8_t> p = std::move(q.front());
      q.pop_front();
      room_.Wake();
      co_return p;
    }
    if (ctx && ctx->Err()) co_return ctx->Err();
    if (until != conn::kNoDeadline && conn::Clock::now() >= until) co_return conn::kTimeout;
    auto stop = WakeOnEnd(ctx, ready, weak_from_this());
    co_await ready.Wait(until);
    if (stop) stop();
    if (return_on_wake && q.empty() && !closed_ && !(ctx && ctx->Err()) &&
        (until == conn::kNoDeadline || conn::Clock::now() < until))
      co_return std::vector<uint8_t>{};
  }
}

conn::Task<Result<std::vector<uint8_t>>> PacketMux::ReadPacket(ContextPtr ctx,
                                                               conn::Deadline until) {
  auto r = co_await read(std::move(ctx), control_, control_ready_, until, true);
  co_return r;
}

conn::Task<Result<std::vector<uint8_t>>> PacketMux::ReadDataPacket(ContextPtr ctx) {
  auto r = co_await read(std::move(ctx), data_, data_ready_, conn::kNoDeadline, false);
  co_return r;
}

conn::Task<Error> PacketMux::WritePacket(ContextPtr ctx, std::span<const uint8_t> packet) {
  Error err = co_await write(std::move(ctx), packet, true, ActiveWritePolicy::kStop);
  co_return err;
}

conn::Task<Error> PacketMux::WritePacketAllowActiveStop(ContextPtr ctx,
                                                        std::span<const uint8_t> packet) {
  Error err = co_await write(std::move(ctx), packet, true,
                             ActiveWritePolicy::kStopUnlessRetransmitterStopped);
  co_return err;
}

conn::Task<Error> PacketMux::WriteDataPacket(ContextPtr ctx, std::span<const uint8_t> packet) {
  Error err = co_await write(std::move(ctx), packet, false, ActiveWritePolicy::kNone);
  co_return err;
}

conn::Task<Result<PacketMux::WaiterPtr>> PacketMux::acquire(ContextPtr ctx, bool is_control) {
  if (!active_) {
    active_ = true;
    co_return WaiterPtr{};
  }
  auto w = std::make_shared<WriteWaiter>();
  (is_control ? control_writers_ : data_writers_).push_back(w);
  auto stop = WakeOnEnd(ctx, w->ready, w);
  for (;;) {
    if (w->state == 1) break;
    if (closed_) {
      abandon(w);
      if (stop) stop();
      co_return terminalError();
    }
    if (ctx && ctx->Err()) {
      abandon(w);
      if (stop) stop();
      co_return ctx->Err();
    }
    co_await w->ready.Wait();
  }
  if (stop) stop();
  co_return w;
}

void PacketMux::grantNextLocked() {
  auto& list = !control_writers_.empty() ? control_writers_ : data_writers_;
  if (list.empty()) {
    active_ = false;
    return;
  }
  WaiterPtr next = list.front();
  list.pop_front();
  next->state = 1;
  next->ready.Wake();
}

void PacketMux::release(const WaiterPtr& w) {
  if (!w) {
    grantNextLocked();
  } else if (w->state == 1) {
    w->state = 2;
    grantNextLocked();
  }
}

void PacketMux::abandon(const WaiterPtr& w) {
  if (w->state == 0) {
    for (auto* list : {&control_writers_, &data_writers_})
      list->erase(std::remove(list->begin(), list->end(), w), list->end());
    w->state = 2;
  } else if (w->state == 1) {
    // Granted while giving up: hand the gate straight on.
    w->state = 2;
    grantNextLocked();
  }
}

conn::Task<Error> PacketMux::write(ContextPtr ctx, std::span<const uint8_t> packet, bool is_control,
                                   ActiveWritePolicy policy) {
  if (closed_) co_return terminalError();
  auto granted = co_await acquire(ctx, is_control);
  if (!granted) co_return granted.error();
  struct Release {
    PacketMux* mux;
    WaiterPtr w;
    ~Release() { mux->release(w); }
  } releaser{this, *granted};
  if (ctx && ctx->Err()) co_return ctx->Err();
  if (closed_) co_return terminalError();

  // A scope that ends while its write sits in the transport closes the multiplexer, which is
  // what aborts a write stuck in the connection.
  auto active = std::make_shared<bool>(true);
  std::function<bool()> stop;
  if (policy != ActiveWritePolicy::kNone && ctx && ctx->CanEnd()) {
    std::weak_ptr<PacketMux> weak = weak_from_this();
    std::weak_ptr<context::cancel::Context> weak_ctx = ctx;
    conn::Executor ex = get_executor();
    stop = ctx->AfterFunc([weak, weak_ctx, ex, active, policy] {
      asio::post(ex, [weak, weak_ctx, active, policy] {
        auto self = weak.lock();
        auto scope = weak_ctx.lock();
        if (!self || !scope || !*active) return;
        const Error cause = scope->Err();
        if (policy == ActiveWritePolicy::kStopUnlessRetransmitterStopped &&
            Is(cause, ErrRetransmitterStopped()))
          return;
        self->closeWithError(cause);
      });
    });
    if (ctx->Err()) {
      stop();
      co_return ctx->Err();
    }
  }
  Error err = co_await io_->WritePacket(packet);
  *active = false;
  if (stop) stop();
  if (closed_) co_return terminalError();
  if (!err) co_return Error{};
  co_return settleWriteError(err);
}

conn::Task<conn::IoResult> PacketMux::WriteDataPackets(
    ContextPtr ctx, std::span<const std::vector<uint8_t>> packets) {
  if (closed_) co_return conn::IoResult{0, terminalError()};
  auto granted = co_await acquire(ctx, false);
  if (!granted) co_return conn::IoResult{0, granted.error()};
  struct Release {
    PacketMux* mux;
    WaiterPtr w;
    ~Release() { mux->release(w); }
  } releaser{this, *granted};
  size_t next = 0, sent = 0;
  while (next < packets.size()) {
    if (ctx && ctx->Err()) co_return conn::IoResult{sent, ctx->Err()};
    if (closed_) co_return conn::IoResult{sent, terminalError()};
    conn::IoResult r = co_await io_->WritePackets(packets.subspan(next));
    next += r.n;
    sent += r.n;
    if (closed_) co_return conn::IoResult{sent, terminalError()};
    if (!r.err) break;
    Error err = settleWriteError(r.err);
    if (!Is(err, ErrPacketDropped())) co_return conn::IoResult{sent, err};
    ++next;  // that one is lost; the rest of the burst still goes
  }
  co_return conn::IoResult{sent, {}};
}

Error PacketMux::settleWriteError(const Error& err) {
  if (!Is(err, ErrPacketDropped())) {
    closeWithError(err);
    return err;
  }
  // Before the server has answered, an unreachable network is not a lost packet but the end.
  if (!initial_packet_received_ && err.text().find("network is unreachable") != std::string::npos) {
    Error cause = err.causes().size() > 1 ? err.causes()[1] : err;
    if (Is(cause, ErrPacketDropped())) cause = Error::New("network is unreachable");
    closeWithError(cause);
    return cause;
  }
  return err;
}

void PacketMux::closeWithErrorMode(const Error& err, bool drain) {
  if (closed_) return;
  closed_ = true;
  close_err_ = err ? err : conn::kClosed;
  drain_reads_ = drain;
  control_ready_.Wake();
  data_ready_.Wake();
  room_.Wake();
  for (auto* list : {&control_writers_, &data_writers_})
    for (const WaiterPtr& w : *list)
      w->ready.Wake();
  (void)io_->Close();
}

Error PacketMux::Close() {
  closeWithErrorMode(conn::kClosed, false);
  return {};
}

Error PacketMux::terminalError() const {
  return close_err_ ? close_err_ : conn::kClosed;
}

Error PacketMux::currentError() const {
  return closed_ ? terminalError() : Error{};
}

}  // namespace tarsel::transport::openvpn

#include "listener/http/upstream_link.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "common/net/conn/copy.h"
#include "common/net/conn/errors.h"
#include "common/net/conn/waiters.h"
#include "common/net/pipe.h"
#include "common/pool/allocator.h"

namespace tarsel::listener::http {
namespace {

namespace nc = common::net::conn;
using nc::Conn;
using nc::ConnPtr;
using nc::IoResult;
using nc::Task;

// The destination connection lent by the relay, with the byte counter of the relay's direction
// (bytes taken from it are counted there).
struct LentSource {
  Conn* conn = nullptr;
  nc::ByteCounter* moved = nullptr;
};

// The way down, shared by both ends; both run on the connection's executor.
struct Down {
  std::vector<uint8_t> early;  // bytes the relay wrote itself, not yet taken by the listener
  LentSource lent;
  bool ended = false;          // the tunnel closed its end or its direction ended
  bool listener_done = false;  // the listener closed its end
  Error source_err;            // how reading the lent destination ended
  bool source_ended = false;
  int64_t taken = 0;  // bytes the listener took from the lent destination
  int reading = 0;    // reads of the lent destination under way: it must outlive them
  nc::Waiters changed;
};

// The listener's end: requests go into the pipe, responses come from the early bytes and then
// from the lent destination.
class ListenerEnd final : public Conn {
 public:
  ListenerEnd(ConnPtr pipe, std::shared_ptr<Down> down)
      : pipe_(std::move(pipe)), down_(std::move(down)) {}

  nc::Executor get_executor() override { return pipe_->get_executor(); }

  Task<IoResult> Read(std::span<uint8_t> p) override {
    Down& d = *down_;
    for (;;) {
      if (d.listener_done) co_return IoResult{0, nc::kClosedPipe};
      if (!d.early.empty()) {
        size_t n = std::min(p.size(), d.early.size());
        std::memcpy(p.data(), d.early.data(), n);
        d.early.erase(d.early.begin(), d.early.begin() + static_cast<std::ptrdiff_t>(n));
        if (d.early.empty()) d.changed.Wake();  // the relay's write waits for this
        co_return IoResult{n, {}};
      }
      if (d.source_ended) co_return IoResult{0, d.source_err ? d.source_err : nc::kEOF};
      if (d.lent.conn != nullptr) {
        ++d.reading;
        IoResult r = co_await d.lent.conn->Read(p);
        --d.reading;
        Taken(r);
        co_return r;
      }
      if (d.ended) co_return IoResult{0, nc::kEOF};
      co_await d.changed.Wait();
    }
  }

  Task<IoResult> Write(std::span<const uint8_t> p) override { return pipe_->Write(p); }

  // A read of the lent destination still waiting is ended by closing the destination, as the
  // relay would once the listener's end is gone.
  Error Close() override {
    Down& d = *down_;
    if (!d.listener_done) {
      d.listener_done = true;
      if (d.reading > 0 && d.lent.conn != nullptr) (void)d.lent.conn->Close();
      d.lent = {};
      d.changed.Wake();
    }
    return pipe_->Close();
  }
  Error CloseWrite() override { return pipe_->CloseWrite(); }
  nc::Addr LocalAddr() override { return pipe_->LocalAddr(); }
  nc::Addr RemoteAddr() override { return pipe_->RemoteAddr(); }
  Error SetReadDeadline(nc::Deadline t) override { return pipe_->SetReadDeadline(t); }
  Error SetWriteDeadline(nc::Deadline t) override { return pipe_->SetWriteDeadline(t); }

  Task<std::optional<nc::CopyResult>> CopyTo(Conn& dst, int64_t n) {
    Down& d = *down_;
    if (d.listener_done || d.source_ended || !d.early.empty() || d.lent.conn == nullptr) {
      co_return std::nullopt;
    }
    ++d.reading;
    // The relay's counter is told every block as it is written: a long body shows in the
    // traffic rates while it flows, not in one lump at its end.
    nc::CopyResult r = co_await nc::CopyN(dst, *d.lent.conn, n, d.lent.moved);
    --d.reading;
    if (!r.err && r.n < n) r.err = Error::New("unexpected EOF");
    Taken(IoResult{static_cast<size_t>(r.n), r.err}, /*counted=*/true);
    co_return r;
  }

  // Records what a read of the lent destination gave; `counted` when the copy that read it
  // has told the relay's counter already.
  void Taken(const IoResult& r, bool counted = false) {
    Down& d = *down_;
    d.changed.Wake();
    d.taken += static_cast<int64_t>(r.n);
    if (!counted && d.lent.moved != nullptr && r.n > 0)
      d.lent.moved->Count(static_cast<int64_t>(r.n));
    if (r.err) {
      d.source_ended = true;
      if (!Is(r.err, nc::kEOF)) d.source_err = r.err;
      d.lent = {};
      d.changed.Wake();
    }
  }

 private:
  ConnPtr pipe_;
  std::shared_ptr<Down> down_;
};

// The tunnel's end. Not replaceable, so the relay stops here and asks it to move each
// direction itself.
class TunnelEnd final : public Conn, public nc::StreamMover {
 public:
  TunnelEnd(ConnPtr pipe, std::shared_ptr<Down> down)
      : pipe_(std::move(pipe)), down_(std::move(down)) {}

  nc::Executor get_executor() override { return pipe_->get_executor(); }
  Task<IoResult> Read(std::span<uint8_t> p) override { return pipe_->Read(p); }

  // Bytes for the listener that the relay has before the destination itself (held by a layer),
  // or the whole way down when a layer of the destination moves it itself (a cipher opening
  // its chunks). A write returns once the listener has taken its bytes, so the way down holds
  // at most one write and a client that reads slowly slows the reads of the destination.
  Task<IoResult> Write(std::span<const uint8_t> p) override {
    Down& d = *down_;
    if (d.ended || d.listener_done) co_return IoResult{0, nc::kClosedPipe};
    d.early.insert(d.early.end(), p.begin(), p.end());
    d.changed.Wake();
    while (!d.early.empty() && !d.ended && !d.listener_done)
      co_await d.changed.Wait();
    if (!d.early.empty()) co_return IoResult{0, nc::kClosedPipe};
    co_return IoResult{p.size(), {}};
  }

  Error Close() override {
    EndDown();
    return pipe_->Close();
  }
  Error CloseWrite() override {
    EndDown();
    return {};
  }
  nc::Addr LocalAddr() override { return pipe_->LocalAddr(); }
  nc::Addr RemoteAddr() override { return pipe_->RemoteAddr(); }
  Error SetReadDeadline(nc::Deadline t) override { return pipe_->SetReadDeadline(t); }
  Error SetWriteDeadline(nc::Deadline) override { return {}; }

  // The way up: requests from the pipe to the destination.
  Task<nc::CopyResult> WriteTo(Conn& dst, nc::ByteCounter& moved) override {
    co_return co_await nc::CopyBlocks(dst, *pipe_, moved, 16 * 1024);
  }

  // The way down: the destination is lent to the listener until it is done with it.
  Task<nc::CopyResult> ReadFrom(Conn& src, nc::ByteCounter& moved) override {
    Down& d = *down_;
    if (!d.listener_done && !d.ended) {
      d.lent = {&src, &moved};
      d.changed.Wake();
    }
    while ((!d.listener_done && !d.ended && !d.source_ended) || d.reading > 0)
      co_await d.changed.Wait();
    d.lent = {};
    nc::CopyResult result{d.taken, d.source_err};
    if (!d.source_ended) result.err = nc::kClosedPipe;
    co_return result;
  }

 private:
  void EndDown() {
    if (down_->ended) return;
    down_->ended = true;
    down_->lent = {};
    down_->changed.Wake();
  }

  ConnPtr pipe_;
  std::shared_ptr<Down> down_;
};

}  // namespace

std::pair<ConnPtr, ConnPtr> NewUpstreamLink(nc::Executor ex) {
  auto [a, b] = common::net::Pipe(std::move(ex));
  auto down = std::make_shared<Down>();
  return {std::make_shared<ListenerEnd>(a, down), std::make_shared<TunnelEnd>(b, down)};
}

Task<std::optional<nc::CopyResult>> CopyFromDestination(Conn& listener_end, Conn& dst, int64_t n) {
  auto* end = dynamic_cast<ListenerEnd*>(&listener_end);
  if (end == nullptr) co_return std::nullopt;
  co_return co_await end->CopyTo(dst, n);
}

}  // namespace tarsel::listener::http

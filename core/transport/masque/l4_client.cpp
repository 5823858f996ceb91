#include "transport/masque/l4_client.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <optional>

#include "common/net/conn/errors.h"
#include "transport/layer/on_executor.h"
#include "transport/masque/give_up_at.h"

namespace tarsel::transport::masque {

namespace {

namespace asio = boost::asio;
using quic::http3::Headers;
using quic::http3::LiveSession;
using transport::layer::OnExecutor;

// One CONNECT stream as a connection. The session lives on its QUIC connection's executor:
// every call hops there. HTTP/3 cannot wake a waiting read without ending its stream, so a
// deadline that passes during a call ends the stream.
class L4StreamConn final : public nc::Conn {
 public:
  L4StreamConn(std::shared_ptr<LiveSession> live, uint64_t stream)
      : live_(std::move(live)), stream_(stream), ex_(live_->Quic().get_executor()) {
    local_ = live_->Quic().Local();
    remote_ = live_->Quic().Remote();
  }
  ~L4StreamConn() override { Close(); }

  nc::Executor get_executor() override { return ex_; }

  nc::Task<nc::IoResult> Read(std::span<uint8_t> p) override {
    auto read = [](std::shared_ptr<LiveSession> live, uint64_t stream, std::span<uint8_t> p,
                   nc::Deadline deadline) -> nc::Task<nc::IoResult> {
      std::optional<GiveUpAt> give_up;
      if (deadline != nc::kNoDeadline)
        give_up.emplace(live->Quic().get_executor(), deadline,
                        [live, stream] { live->Cancel(stream); });
      co_return co_await live->Read(stream, p);
    };
    if (Past(read_deadline_)) co_return nc::IoResult{0, nc::kTimeout};
    auto r = co_await OnExecutor(ex_, read(live_, stream_, p, read_deadline_));
    if (r.err && Past(read_deadline_)) r.err = nc::kTimeout;
    co_return r;
  }

  nc::Task<nc::IoResult> Write(std::span<const uint8_t> p) override {
    auto write = [](std::shared_ptr<LiveSession> live, uint64_t stream, std::span<const uint8_t> p,
                    nc::Deadline deadline) -> nc::Task<nc::IoResult> {
      std::optional<GiveUpAt> give_up;
      if (deadline != nc::kNoDeadline)
        give_up.emplace(live->Quic().get_executor(), deadline,
                        [live, stream] { live->Cancel(stream); });
      co_return co_await live->Write(stream, p);
    };
    if (Past(write_deadline_)) co_return nc::IoResult{0, nc::kTimeout};
    auto w = co_await OnExecutor(ex_, write(live_, stream_, p, write_deadline_));
    if (w.err && Past(write_deadline_)) w.err = nc::kTimeout;
    co_return w;
  }

  Error CloseWrite() override {
    asio::post(ex_, [live = live_, stream = stream_] { (void)live->End(stream); });
    return {};
  }

  Error Close() override {
    if (closed_.exchange(true)) return {};
    // The peer sees the end of the stream; what it still sends is not read.
    asio::post(ex_, [live = live_, stream = stream_] {
      (void)live->End(stream);
      live->Forget(stream);
    });
    return {};
  }

  nc::Addr LocalAddr() override { return local_; }
  nc::Addr RemoteAddr() override { return remote_; }
  Error SetReadDeadline(nc::Deadline t) override {
    read_deadline_ = t;
    return {};
  }
  Error SetWriteDeadline(nc::Deadline t) override {
    write_deadline_ = t;
    return {};
  }

 private:
  static bool Past(nc::Deadline t) { return t != nc::kNoDeadline && t <= nc::Clock::now(); }

  std::shared_ptr<LiveSession> live_;
  uint64_t stream_;
  nc::Executor ex_;
  nc::Addr local_;
  nc::Addr remote_;
  nc::Deadline read_deadline_ = nc::kNoDeadline;
  nc::Deadline write_deadline_ = nc::kNoDeadline;
  std::atomic<bool> closed_{false};
};

std::string L4StatusOf(const Headers& headers) {
  for (const auto& [name, value] : headers)
    if (name == ":status") return value;
  return "";
}

// The request on the session's executor: the stream, or why there is none. `opened` tells
// whether the stream itself could be opened (else the connection is of no use).
nc::Task<Result<nc::ConnPtr>> L4Connect(std::shared_ptr<LiveSession> live, std::string target,
                                        nc::Deadline deadline, bool* opened) {
  if (Error ended = live->Ended()) co_return ended;
  auto stream = live->Request({{":method", "CONNECT"}, {":authority", target}}, true);
  if (!stream) co_return stream.error();
  *opened = true;
  GiveUpAt give_up(live->Quic().get_executor(), deadline,
                   [live, id = *stream] { live->Cancel(id); });
  auto head = co_await live->Head(*stream);
  give_up.Done();
  if (!head) {
    live->Cancel(*stream);
    co_return head.error();
  }
  const std::string status = L4StatusOf(*head);
  if (status.size() != 3 || status[0] != '2') {
    live->Cancel(*stream);
    co_return Errorf("CONNECT rejected with status %s", status);
  }
  co_return nc::ConnPtr(std::make_shared<L4StreamConn>(live, *stream));
}

}  // namespace

L4Client::L4Client(DialQuicFn dial, context::cancel::ContextPtr run_ctx)
    : dial_(std::move(dial)), run_ctx_(std::move(run_ctx)) {}

nc::Task<Result<std::shared_ptr<LiveSession>>> L4Client::Shared(context::cancel::ContextPtr ctx) {
  {
    std::lock_guard lock(mu_);
    if (live_) co_return live_;
  }
  const common::singleflight::Group<std::shared_ptr<LiveSession>>::Function dial = [this, ctx] {
    return DialShared(ctx);
  };
  auto r = co_await dialing_.Do("dial", dial);
  if (r.Err) co_return r.Err;
  co_return r.Val;
}

nc::Task<Result<std::shared_ptr<LiveSession>>> L4Client::DialShared(
    context::cancel::ContextPtr ctx) {
  {
    std::lock_guard lock(mu_);
    if (live_) co_return live_;
  }
  if (Error err = run_ctx_->Err()) co_return err;
  ++dials_;
  auto quic = co_await dial_(ctx);
  if (!quic) co_return quic.error();
  auto start =
      [](std::shared_ptr<quic::QuicConn> q) -> nc::Task<Result<std::shared_ptr<LiveSession>>> {
    auto live = LiveSession::Start(q, quic::http3::Session::Side::kClient);
    if (!live) {
      co_await q->Close(0, "");
      co_return live.error();
    }
    co_return *live;
  };
  auto live = co_await OnExecutor((*quic)->get_executor(), start(*quic));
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

void L4Client::Drop(const std::shared_ptr<LiveSession>& live) {
  {
    std::lock_guard lock(mu_);
    if (live_ == live) live_ = nullptr;
  }
  if (!live) return;
  auto close = [](std::shared_ptr<LiveSession> l) -> nc::Task<void> { co_await l->Close(); };
  asio::co_spawn(live->Quic().get_executor(), close(live), asio::detached);
}

nc::Task<Result<nc::ConnPtr>> L4Client::DialContext(context::cancel::ContextPtr ctx,
                                                    std::string target) {
  auto self = shared_from_this();
  auto live = co_await Shared(ctx);
  if (!live) co_return live.error();
  bool opened = false;
  nc::Deadline deadline = ctx->Deadline();
  if (deadline == nc::kNoDeadline) deadline = nc::Clock::now() + std::chrono::seconds(30);
  auto c = co_await OnExecutor((*live)->Quic().get_executor(),
                               L4Connect(*live, std::move(target), deadline, &opened));
  // A connection that cannot open streams any more is dropped: the next dial makes a new one.
  if (!c && !opened) Drop(*live);
  co_return c;
}

void L4Client::Close() {
  std::shared_ptr<LiveSession> live;
  {
    std::lock_guard lock(mu_);
    live = live_;
  }
  Drop(live);
}

}  // namespace tarsel::transport::masque

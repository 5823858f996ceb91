/*
 * Carries the calls on one stream over to the session's executor and turns deadlines into
 * timeouts. Read and Write refuse a deadline already past, then run ReadOnSession or
 * WriteOnSession on ex_, where the deadline may cancel the stream. CloseWrite and Close only post
 * their work and return without waiting for it.
 */
#include "transport/quic/http3/request_stream_conn.h"

#include <boost/asio/post.hpp>
#include <optional>

#include "common/net/conn/errors.h"
#include "common/net/conn/give_up_at.h"
#include "common/net/conn/on_executor.h"

namespace tarsel::transport::quic::http3 {

namespace {

namespace asio = boost::asio;
using nc::OnExecutor;

// A deadline equal to the present moment counts as past; kNoDeadline never does.
bool Past(nc::Deadline t) {
  return t != nc::kNoDeadline && t <= nc::Clock::now();
}

nc::Task<nc::IoResult> ReadOnSession(std::shared_ptr<LiveSession> live, uint64_t stream,
                                     std::span<uint8_t> p, nc::Deadline deadline) {
  // Stays in this coroutine's frame until the read is done; the callback holds the session through
  // its own shared_ptr.
  std::optional<nc::GiveUpAt> give_up;
  if (deadline != nc::kNoDeadline)
    give_up.emplace(live->Quic().get_executor(), deadline,
                    [live, stream] { live->Cancel(stream); });
  co_return co_await live->Read(stream, p);
}

nc::Task<nc::IoResult> WriteOnSession(std::shared_ptr<LiveSession> live, uint64_t stream,
                                      std::span<const uint8_t> p, nc::Deadline deadline) {
  std::optional<nc::GiveUpAt> give_up;
  if (deadline != nc::kNoDeadline)
    give_up.emplace(live->Quic().get_executor(), deadline,
                    [live, stream] { live->Cancel(stream); });
  co_return co_await live->Write(stream, p);
}

}  // namespace

RequestStreamConn::RequestStreamConn(std::shared_ptr<LiveSession> live, uint64_t stream)
    : live_(std::move(live)), stream_(stream), ex_(live_->Quic().get_executor()) {
  local_ = live_->Quic().Local();
  remote_ = live_->Quic().Remote();
}

nc::Task<nc::IoResult> RequestStreamConn::Read(std::span<uint8_t> p) {
  if (Past(read_deadline_)) co_return nc::IoResult{0, nc::kTimeout};
  auto r = co_await OnExecutor(ex_, ReadOnSession(live_, stream_, p, read_deadline_));
  // An error seen after the deadline becomes a timeout; a read that succeeded keeps its result
  // even if it ended late.
  if (r.err && Past(read_deadline_)) r.err = nc::kTimeout;
  co_return r;
}

nc::Task<nc::IoResult> RequestStreamConn::Write(std::span<const uint8_t> p) {
  if (Past(write_deadline_)) co_return nc::IoResult{0, nc::kTimeout};
  auto w = co_await OnExecutor(ex_, WriteOnSession(live_, stream_, p, write_deadline_));
  if (w.err && Past(write_deadline_)) w.err = nc::kTimeout;
  co_return w;
}

Error RequestStreamConn::CloseWrite() {
  asio::post(ex_, [live = live_, stream = stream_] { (void)live->End(stream); });
  return {};
}

Error RequestStreamConn::Close() {
  // The destructor calls Close too, so only the first call posts. The handler captures copies and
  // not this, as the object may be gone when it runs.
  if (closed_.exchange(true)) return {};
  asio::post(ex_, [live = live_, stream = stream_] {
    (void)live->End(stream);
    live->Forget(stream);
  });
  return {};
}

}  // namespace tarsel::transport::quic::http3

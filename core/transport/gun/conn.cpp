#include "transport/gun/conn.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <cstring>
#include <optional>
#include <vector>

#include "common/net/conn/errors.h"
#include "common/net/deadline/pipe_deadline.h"

namespace tarsel::transport::gun {
using common::net::conn::IoResult;
using common::net::conn::kClosed;
using common::net::conn::kNoDeadline;
using common::net::conn::Task;

struct Conn::ReadState {
  struct Pending {
    std::vector<uint8_t> bytes;
    size_t offset = 0;
    Error err;
  };
  std::shared_ptr<component::http2::BodyReader> source;
  FrameReader frames;
  common::net::deadline::PipeDeadline deadline;
  bool closed = false;
  bool direct = false;      // a Read without a deadline waits on the source itself
  bool background = false;  // a background read is running
  std::optional<Pending> pending;

  Task<IoResult> Read(std::shared_ptr<ReadState> self, common::net::conn::Executor ex,
                      std::span<uint8_t> p);
  static Task<void> Fill(std::shared_ptr<ReadState> self, size_t size);
};

Task<IoResult> Conn::ReadState::Read(std::shared_ptr<ReadState> self,
                                     common::net::conn::Executor ex, std::span<uint8_t> p) {
  for (;;) {
    if (deadline.Passed()) co_return IoResult{0, common::net::conn::kTimeout};
    if (pending) {
      size_t n = std::min(p.size(), pending->bytes.size() - pending->offset);
      if (n > 0) std::memcpy(p.data(), pending->bytes.data() + pending->offset, n);
      pending->offset += n;
      Error err = pending->err;
      if (pending->offset == pending->bytes.size()) pending.reset();
      co_return IoResult{n, err};
    }
    if (closed) co_return IoResult{0, kClosed};
    if (!background) {
      if (deadline.Get() == kNoDeadline) {
        direct = true;
        IoResult r = co_await frames.Read(*source, p);
        direct = false;
        co_return r;
      }
      background = true;
      boost::asio::co_spawn(ex, Fill(self, p.size()), boost::asio::detached);
      continue;  // the result may be there already
    }
    co_await deadline.Wait();
  }
}

Task<void> Conn::ReadState::Fill(std::shared_ptr<ReadState> self, size_t size) {
  std::vector<uint8_t> bytes(size);
  IoResult r = co_await self->frames.Read(*self->source, bytes);
  bytes.resize(r.n);
  self->pending = Pending{std::move(bytes), 0, r.err};
  self->background = false;
  self->deadline.Wake();
}

std::string ServiceNameToPath(const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  return "/" + name + "/Tun";
}

Conn::Conn(common::net::conn::Executor executor)
    : executor_(std::move(executor)), read_(std::make_shared<ReadState>()) {}

Conn::~Conn() {
  read_->closed = true;
  read_->deadline.Wake();
}

void Conn::Started(const Error& err) {
  started_ = true;
  // A call cut short by Close failed because of it, whatever the stream said.
  init_err_ = closed_ ? kClosed : err;
  state_changed_.Wake();
}

Task<Error> Conn::Init() {
  auto self = shared_from_this();
  while (!started_)
    co_await state_changed_.Wait();
  co_return init_err_;
}

Task<IoResult> Conn::Read(std::span<uint8_t> p) {
  auto self = shared_from_this();
  if (closed_) co_return IoResult{0, kClosed};
  // The read deadline also bounds the wait for the call to start.
  while (!started_) {
    if (read_->deadline.Passed()) co_return IoResult{0, common::net::conn::kTimeout};
    co_await state_changed_.Wait(read_->deadline.Get());
  }
  if (init_err_) co_return IoResult{0, init_err_};
  if (closed_) co_return IoResult{0, kClosed};
  std::shared_ptr<ReadState> state = read_;
  if (!state->source) state->source = Source();
  auto r = co_await state->Read(state, executor_, p);
  if (closed_ && r.err) r.err = kClosed;
  co_return r;
}

Task<IoResult> Conn::SendFramed(std::span<const uint8_t> message) {
  auto self = shared_from_this();
  while (!started_ && !CanWriteBeforeStart()) {
    if (write_deadline_.Passed()) co_return IoResult{0, common::net::conn::kTimeout};
    co_await state_changed_.Wait(write_deadline_.Get());
  }
  if (closed_) co_return IoResult{0, kClosed};
  if (started_ && init_err_) co_return IoResult{0, init_err_};
  if (write_deadline_.Passed()) co_return IoResult{0, common::net::conn::kTimeout};
  ++writes_waiting_;
  auto r = co_await SendMessage(message);
  --writes_waiting_;
  if (r.err) {
    // A call that failed to start refuses writes: report why it failed.
    if (Error err = co_await Init()) r.err = err;
    co_return IoResult{0, r.err};
  }
  co_return r;
}

Task<IoResult> Conn::Write(std::span<const uint8_t> p) {
  // Header and payload go out in one write on the stream.
  std::vector<uint8_t> message(kMaxHeader + p.size());
  size_t header = PutHeader(message, p.size());
  std::memcpy(message.data() + header, p.data(), p.size());
  message.resize(header + p.size());
  auto r = co_await SendFramed(message);
  if (r.err) co_return IoResult{0, r.err};
  co_return IoResult{p.size(), {}};
}

Task<Error> Conn::WriteBuffer(common::buf::Buffer b) {
  uint8_t header[kMaxHeader];
  size_t n = PutHeader(header, b.Len());
  if (b.Start() < n) {
    // No room in front: the plain write copies.
    auto r = co_await Write(b.Bytes());
    co_return r.err;
  }
  std::memcpy(b.ExtendHeader(n).data(), header, n);
  auto r = co_await SendFramed(b.Bytes());
  co_return r.err;
}

Error Conn::Close() {
  if (closed_) return {};
  closed_ = true;
  if (read_timer_) read_timer_->cancel();
  if (write_timer_) write_timer_->cancel();
  Error err = CloseHalves();
  state_changed_.Wake();
  read_->closed = true;
  read_->deadline.Wake();
  if (on_close_) {
    auto f = std::move(on_close_);
    f();
  }
  return err;
}

Error Conn::SetDeadline(common::net::conn::Deadline t) {
  (void)SetReadDeadline(t);
  return SetWriteDeadline(t);
}

Error Conn::SetReadDeadline(common::net::conn::Deadline t) {
  read_->deadline.Set(t);
  state_changed_.Wake();  // a read waiting for the call to start looks at the new time
  CloseIfStuckAt(read_timer_, t);
  return {};
}

Error Conn::SetWriteDeadline(common::net::conn::Deadline t) {
  write_deadline_.Set(t);
  state_changed_.Wake();  // a write waiting for the call to start looks at the new time
  CloseIfStuckAt(write_timer_, t);
  return {};
}

void Conn::CloseIfStuckAt(std::unique_ptr<boost::asio::steady_timer>& timer,
                          common::net::conn::Deadline t) {
  if (t == kNoDeadline) {
    if (timer) timer->cancel();
    return;
  }
  if (!timer) timer = std::make_unique<boost::asio::steady_timer>(executor_);
  timer->expires_at(t);
  std::weak_ptr<Conn> weak = shared_from_this();
  timer->async_wait([weak](const boost::system::error_code& ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->CloseIfStuck();
  });
}

void Conn::CloseIfStuck() {
  const bool read_stuck = read_->direct && read_->deadline.Passed();
  const bool write_stuck = writes_waiting_ > 0 && write_deadline_.Passed();
  if (read_stuck || write_stuck) Close();
}

}  // namespace tarsel::transport::gun

#include "transport/gun/conn.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <cstring>
#include <vector>

#include "common/net/conn/errors.h"

namespace tarsel::transport::gun {
namespace {

// One fill takes at most this much of a message.
constexpr size_t kFillSize = 32 * 1024;

}  // namespace

using common::net::conn::IoResult;
using common::net::conn::kClosed;
using common::net::conn::Task;

std::string ServiceNameToPath(const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  return "/" + name + "/Tun";
}

Conn::Conn(common::net::conn::Executor executor) : executor_(std::move(executor)) {}

Conn::~Conn() = default;

void Conn::Started(const Error& err) {
  started_ = true;
  // A call cut short by Close failed because of it, whatever the stream said.
  init_err_ = closed_ ? kClosed : err;
  state_changed_.Wake();
  readable_.Wake();
}

Task<Error> Conn::Init() {
  auto self = shared_from_this();
  while (!started_)
    co_await state_changed_.Wait();
  co_return init_err_;
}

bool Conn::ReadDeadlinePassed() const {
  return read_deadline_ != common::net::conn::kNoDeadline &&
         common::net::conn::Clock::now() >= read_deadline_;
}

Task<IoResult> Conn::Read(std::span<uint8_t> p) {
  auto self = shared_from_this();
  if (p.empty()) co_return IoResult{};
  for (;;) {
    if (closed_) co_return IoResult{0, kClosed};
    if (started_ && init_err_) co_return IoResult{0, init_err_};
    if (pending_at_ < pending_end_) {
      size_t n = std::min(p.size(), pending_end_ - pending_at_);
      std::memcpy(p.data(), pending_.data() + pending_at_, n);
      pending_at_ += n;
      co_return IoResult{n, {}};
    }
    if (pending_err_) co_return IoResult{0, pending_err_};
    if (ReadDeadlinePassed()) co_return IoResult{0, common::net::conn::kTimeout};
    if (started_ && !filling_) {
      filling_ = true;
      boost::asio::co_spawn(executor_, Fill(), boost::asio::detached);
      // The fill may have run to its end already: look again before waiting.
      continue;
    }
    // Woken by the fill, the start of the call, Close or a new deadline.
    co_await readable_.Wait(read_deadline_);
  }
}

Task<void> Conn::Fill() {
  auto self = shared_from_this();
  // Only called with everything before handed out, so the buffer is free to refill.
  pending_.resize(kFillSize);
  pending_at_ = pending_end_ = 0;
  auto r = co_await frames_.Read(*Source(), pending_);
  pending_end_ = r.n;
  if (r.err) pending_err_ = closed_ ? kClosed : r.err;
  filling_ = false;
  readable_.Wake();
}

Task<IoResult> Conn::SendFramed(std::span<const uint8_t> message) {
  auto self = shared_from_this();
  while (!started_ && !CanWriteBeforeStart() && !closed_)
    co_await state_changed_.Wait();
  if (closed_) co_return IoResult{0, kClosed};
  if (started_ && init_err_) co_return IoResult{0, init_err_};
  if (write_deadline_ != common::net::conn::kNoDeadline &&
      common::net::conn::Clock::now() >= write_deadline_)
    co_return IoResult{0, common::net::conn::kTimeout};
  writing_ = true;
  auto r = co_await SendMessage(message);
  writing_ = false;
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
  if (write_timer_) write_timer_->cancel();
  Error err = CloseHalves();
  state_changed_.Wake();
  readable_.Wake();
  if (on_close_) {
    auto f = std::move(on_close_);
    f();
  }
  return err;
}

Error Conn::SetReadDeadline(common::net::conn::Deadline t) {
  read_deadline_ = t;
  // A waiting read looks at the new deadline.
  readable_.Wake();
  return {};
}

Error Conn::SetWriteDeadline(common::net::conn::Deadline t) {
  write_deadline_ = t;
  const uint64_t id = ++write_deadline_id_;
  if (write_timer_) write_timer_->cancel();
  if (t == common::net::conn::kNoDeadline) return {};
  if (!write_timer_) write_timer_ = std::make_unique<boost::asio::steady_timer>(executor_);
  write_timer_->expires_at(t);
  std::weak_ptr<Conn> weak = shared_from_this();
  write_timer_->async_wait([weak, id](const boost::system::error_code& ec) {
    if (ec) return;
    auto self = weak.lock();
    // The timer may have fired just before the deadline was moved or cleared: only the
    // deadline still set counts.
    if (!self || self->write_deadline_id_ != id || !self->writing_) return;
    self->Close();
  });
  return {};
}

}  // namespace tarsel::transport::gun

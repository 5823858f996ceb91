#include "transport/gun/conn.h"

#include <cstring>
#include <vector>

#include "common/net/conn/errors.h"

namespace tarsel::transport::gun {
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
  if (Error err = co_await Init()) co_return IoResult{0, err};
  if (closed_) co_return IoResult{0, kClosed};
  auto r = co_await frames_.Read(*Source(), p);
  if (closed_ && r.err) r.err = kClosed;
  co_return r;
}

Task<IoResult> Conn::SendFramed(std::span<const uint8_t> message) {
  auto self = shared_from_this();
  while (!started_ && !CanWriteBeforeStart())
    co_await state_changed_.Wait();
  if (closed_) co_return IoResult{0, kClosed};
  if (started_ && init_err_) co_return IoResult{0, init_err_};
  auto r = co_await SendMessage(message);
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
  if (deadline_) deadline_->cancel();
  Error err = CloseHalves();
  state_changed_.Wake();
  if (on_close_) {
    auto f = std::move(on_close_);
    f();
  }
  return err;
}

Error Conn::SetDeadline(common::net::conn::Deadline t) {
  if (t == common::net::conn::kNoDeadline) {
    if (deadline_) deadline_->cancel();
    return {};
  }
  if (!deadline_) deadline_ = std::make_unique<boost::asio::steady_timer>(executor_);
  deadline_->expires_at(t);
  std::weak_ptr<Conn> weak = shared_from_this();
  deadline_->async_wait([weak](const boost::system::error_code& ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->Close();
  });
  return {};
}

}  // namespace tarsel::transport::gun

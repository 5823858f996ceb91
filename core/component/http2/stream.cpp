/*
 * Moves stream operations onto the connection's own executor, so callers elsewhere never touch the
 * shared buffers and flags directly. Read, Write, CloseWrite and Response hand a matching
 * coroutine to the session's OnExecutor, while Reset, Close and the deadline setters post a lambda
 * there and return at once. Reads, writes and the wait for the response head loop over the
 * stream's state, testing it again after every wake. Finish records the end and wakes all three
 * groups of waiters.
 */
#include "component/http2/stream.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <cstring>

#include "common/net/conn/errors.h"
#include "component/http2/session.h"

namespace tarsel::component::http2 {
using common::net::conn::kEOF;

Task<IoResult> Stream::Read(std::span<uint8_t> p) {
  // The reference held in this coroutine's frame keeps the stream alive until the hop is over,
  // even if the caller drops its own pointer meanwhile.
  auto self = shared_from_this();
  auto task = ReadHere(p);
  IoResult r = co_await session_->OnExecutor(std::move(task));
  co_return r;
}

Task<IoResult> Stream::Write(std::span<const uint8_t> p) {
  auto self = shared_from_this();
  auto task = WriteHere(p);
  IoResult r = co_await session_->OnExecutor(std::move(task));
  co_return r;
}

Task<Error> Stream::CloseWrite() {
  auto self = shared_from_this();
  auto task = CloseWriteHere();
  Error err = co_await session_->OnExecutor(std::move(task));
  co_return err;
}

Task<Error> Stream::CloseWriteHere() {
  auto self = shared_from_this();
  // A second call changes nothing. Once out_end_ is set, WriteHere refuses further bytes.
  if (!out_end_) {
    out_end_ = true;
    if (out_has_provider_ && !finished_) session_->ResumeData(*this);
    session_->WakeWriter();
  }
  co_return Error{};
}

void Stream::Reset() {
  boost::asio::post(session_->get_executor(), [self = shared_from_this()] {
    Session& s = *self->session_;
    // Comes before the early return, so unread bytes are discarded even when the stream has
    // finished or still has the initial id of -1 and cannot be reset.
    s.DiscardUnread(*self);
    if (self->finished_ || s.Closed() || self->id_ < 0) return;
    nghttp2_submit_rst_stream(s.session_, NGHTTP2_FLAG_NONE, self->id_, NGHTTP2_CANCEL);
    s.WakeWriter();
  });
}

void Stream::Close() {
  boost::asio::post(session_->get_executor(), [self = shared_from_this()] {
    Session& s = *self->session_;
    s.DiscardUnread(*self);
    if (self->finished_ || s.Closed() || self->id_ < 0) return;
    // If both sides have already ended, neither branch applies and no reset is sent, so output
    // still queued can go out.
    if (self->in_ended_ && !self->out_end_) {
      self->out_end_ = true;
      if (self->out_has_provider_) s.ResumeData(*self);
    } else if (!self->in_ended_) {
      nghttp2_submit_rst_stream(s.session_, NGHTTP2_FLAG_NONE, self->id_, NGHTTP2_CANCEL);
    }
    s.WakeWriter();
  });
}

void Stream::SetReadDeadline(common::net::conn::Deadline t) {
  boost::asio::post(session_->get_executor(), [self = shared_from_this(), t] {
    self->read_deadline_ = t;
    // A waiting read wakes, finds the new deadline in its loop, and times out or waits again with
    // it.
    self->readable_.Wake();
  });
}

void Stream::SetWriteDeadline(common::net::conn::Deadline t) {
  boost::asio::post(session_->get_executor(), [self = shared_from_this(), t] {
    self->write_deadline_ = t;
    self->writable_.Wake();
  });
}

namespace {
bool Passed(common::net::conn::Deadline t) {
  return t != common::net::conn::kNoDeadline && common::net::conn::Clock::now() >= t;
}
}  // namespace

Task<Result<ResponseHead>> Stream::Response() {
  auto self = shared_from_this();
  auto task = ResponseHere();
  auto head = co_await session_->OnExecutor(std::move(task));
  co_return head;
}

Task<Result<ResponseHead>> Stream::ResponseHere() {
  // The head is tested before finished_, so a head that arrived before the stream closed is still
  // returned.
  while (!head_done_) {
    if (finished_)
      co_return finish_err_ ? finish_err_ : Errorf("http2: stream closed before the response");
    co_await head_ready_.Wait();
  }
  co_return head_;
}

Task<IoResult> Stream::ReadHere(std::span<uint8_t> p) {
  if (p.empty()) co_return IoResult{};
  for (;;) {
    // Buffered bytes come before any end, error or timeout. With 10 bytes in in_, in_at_ at 6 and
    // room for 16, n is 4 and in_at_ becomes 10; unless more arrives, the next call falls through
    // to the checks below.
    if (in_at_ < in_.size()) {
      size_t n = std::min(p.size(), in_.size() - in_at_);
      std::memcpy(p.data(), in_.data() + in_at_, n);
      in_at_ += n;
      session_->Consumed(*this, n);
      co_return IoResult{n, {}};
    }
    if (in_ended_) co_return IoResult{0, kEOF};
    if (finished_) co_return IoResult{0, finish_err_ ? finish_err_ : kEOF};
    if (Passed(read_deadline_)) co_return IoResult{0, common::net::conn::kTimeout};
    co_await readable_.Wait(read_deadline_);
  }
}

Task<IoResult> Stream::WriteHere(std::span<const uint8_t> p) {
  if (finished_ || out_end_ || !out_has_provider_) {
    co_return IoResult{0, finish_err_ ? finish_err_ : common::net::conn::kClosedPipe};
  }
  if (p.empty()) co_return IoResult{};
  if (Passed(write_deadline_)) co_return IoResult{0, common::net::conn::kTimeout};
  out_.insert(out_.end(), p.begin(), p.end());
  session_->ResumeData(*this);
  session_->WakeWriter();
  // The caller's bytes were copied into out_, and the write is complete when out_at_ reaches its
  // end. Finish and SetWriteDeadline also wake this loop.
  while (out_at_ < out_.size() && !finished_ && !Passed(write_deadline_))
    co_await writable_.Wait(write_deadline_);
  if (out_at_ < out_.size()) {
    // What was not framed yet is dropped: the write reports how much went.
    size_t left = out_.size() - out_at_;
    out_.clear();
    out_at_ = 0;
    Error why = finished_ ? (finish_err_ ? finish_err_ : common::net::conn::kClosedPipe)
                          : common::net::conn::kTimeout;
    // For a write of 1000 bytes stopped with out_at_ at 600, left is 400 and 600 is reported along
    // with the reason. The min keeps the unsigned subtraction from wrapping if out_ held more than
    // p.
    co_return IoResult{p.size() - std::min(left, p.size()), why};
  }
  co_return IoResult{p.size(), {}};
}

void Stream::Finish(const Error& err) {
  // The first call decides the outcome; a later one cannot replace its error.
  if (finished_) return;
  finished_ = true;
  finish_err_ = err;
  if (!err && !in_ended_) {
    // Closed without error: whatever came is the whole body.
    in_ended_ = true;
  }
  readable_.Wake();
  writable_.Wake();
  head_ready_.Wake();
}

}  // namespace tarsel::component::http2

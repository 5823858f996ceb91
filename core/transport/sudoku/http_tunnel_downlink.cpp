#include "transport/sudoku/http_tunnel_downlink.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <charconv>

#include "common/net/conn/errors.h"
#include "common/net/conn/read_waiter.h"

namespace tarsel::transport::sudoku {

namespace asio = boost::asio;

namespace {

// A chunk's size line for at most 32768 bytes ("8000\r\n") fits in front; CR LF behind.
constexpr size_t kSizeLineRoom = 8;
constexpr size_t kChunkEndRoom = 2;
// A read of at most this many bytes is kept in a block of its own size.
constexpr size_t kSmallSegment = 4096;

const conn::ReadWaitOptions kSegmentLayout{
    .front_headroom = kSizeLineRoom, .rear_headroom = kChunkEndRoom, .mtu = 0};

}  // namespace

void UnacknowledgedDownlink::StartReading(conn::ConnPtr from) {
  auto ex = from->get_executor();
  asio::co_spawn(ex, ReadAhead(shared_from_this(), std::move(from)), asio::detached);
}

void UnacknowledgedDownlink::WakeLocked(TimerPtr& waiting) {
  if (!waiting) return;
  auto timer = std::move(waiting);
  waiting = nullptr;
  asio::post(timer->get_executor(), [timer] { timer->cancel(); });
}

void UnacknowledgedDownlink::Stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  WakeLocked(reader_waiting_);
  WakeLocked(pull_waiting_);
}

void UnacknowledgedDownlink::WakePull() {
  std::lock_guard lock(mu_);
  pull_woken_ = true;
  WakeLocked(pull_waiting_);
}

uint64_t UnacknowledgedDownlink::Base() {
  std::lock_guard lock(mu_);
  return base_;
}

uint64_t UnacknowledgedDownlink::Sent() {
  std::lock_guard lock(mu_);
  return base_ + held_;
}

size_t UnacknowledgedDownlink::HeldMemory() {
  std::lock_guard lock(mu_);
  return memory_;
}

size_t UnacknowledgedDownlink::SegmentCount() {
  std::lock_guard lock(mu_);
  return segments_.size();
}

bool UnacknowledgedDownlink::Acknowledge(uint64_t off) {
  std::lock_guard lock(mu_);
  if (off < base_ || off > base_ + held_) return false;
  uint64_t drop = off - base_;
  base_ = off;
  held_ -= static_cast<size_t>(drop);
  while (drop > 0) {
    auto& front = segments_.front();
    if (drop < front.Len()) {
      front.Advance(static_cast<size_t>(drop));
      break;
    }
    drop -= front.Len();
    memory_ -= front.Cap();
    segments_.pop_front();
  }
  if (memory_ < memory_bound_) WakeLocked(reader_waiting_);
  return true;
}

conn::Task<void> UnacknowledgedDownlink::ReadAhead(std::shared_ptr<UnacknowledgedDownlink> self,
                                                   conn::ConnPtr from) {
  auto ex = co_await asio::this_coro::executor;
  common::buf::Buffer block;
  for (;;) {
    // Room first: a client that acknowledges nothing holds the reader (and the tunnel) still.
    for (;;) {
      TimerPtr timer;
      {
        std::lock_guard lock(self->mu_);
        if (self->stopped_) co_return;
        if (self->memory_ < self->memory_bound_) break;
        timer = std::make_shared<asio::steady_timer>(ex, conn::Deadline::max());
        self->reader_waiting_ = timer;
      }
      co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
    }
    if (block.IsNull()) block = kSegmentLayout.NewBuffer();
    auto r = co_await from->Read(block.FreeBytes());
    std::lock_guard lock(self->mu_);
    if (r.n > 0) {
      block.Extend(r.n);
      common::buf::Buffer segment;
      if (r.n <= kSmallSegment) {
        // A few bytes (an answer, a keep-alive) get a block of their size, so the bound counts
        // bytes rather than mostly empty blocks; the big block takes the next read.
        segment = common::buf::NewSize(kSizeLineRoom + r.n + kChunkEndRoom);
        segment.Resize(kSizeLineRoom, 0);
        segment.Write(block.Bytes());
        block.Resize(kSizeLineRoom, 0);
      } else {
        block.OverCap(kChunkEndRoom);
        segment = std::move(block);
      }
      self->held_ += r.n;
      self->memory_ += segment.Cap();
      self->segments_.push_back(std::move(segment));
    }
    if (r.err) self->end_ = r.err;
    WakeLocked(self->pull_waiting_);
    if (r.err) co_return;
  }
}

conn::Task<UnacknowledgedDownlink::Waited> UnacknowledgedDownlink::WaitForSegment(
    size_t i, conn::Deadline until) {
  auto ex = co_await asio::this_coro::executor;
  {
    std::lock_guard lock(mu_);
    pull_woken_ = false;
  }
  // The reader wakes the pull for every segment; only the one asked for ends the wait.
  for (;;) {
    TimerPtr timer;
    {
      std::lock_guard lock(mu_);
      if (i < segments_.size()) co_return Waited::kSegment;
      if (end_) co_return Is(end_, conn::kEOF) ? Waited::kEnd : Waited::kFailed;
      if (stopped_) co_return Waited::kFailed;
      if (pull_woken_ || conn::Clock::now() >= until) co_return Waited::kTimeout;
      timer = std::make_shared<asio::steady_timer>(ex, until);
      pull_waiting_ = timer;
    }
    co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
    std::lock_guard lock(mu_);
    if (pull_waiting_ == timer) pull_waiting_ = nullptr;
  }
}

std::span<const uint8_t> UnacknowledgedDownlink::Segment(size_t i) {
  std::lock_guard lock(mu_);
  return segments_[i].Bytes();
}

size_t UnacknowledgedDownlink::SegmentMemory(size_t i) {
  std::lock_guard lock(mu_);
  return segments_[i].Cap();
}

std::span<const uint8_t> UnacknowledgedDownlink::StreamChunk(size_t i) {
  std::lock_guard lock(mu_);
  auto& s = segments_[i];
  char line[kSizeLineRoom];
  auto [end, ec] = std::to_chars(line, line + kSizeLineRoom - 2, s.Len(), 16);
  *end++ = '\r';
  *end++ = '\n';
  const size_t line_len = static_cast<size_t>(end - line);
  // The front room is the size line's room, or more once acknowledged bytes were dropped.
  std::span<uint8_t> raw = s.Raw();
  std::copy(line, end, raw.begin() + static_cast<ptrdiff_t>(s.Start() - line_len));
  raw[s.End()] = '\r';
  raw[s.End() + 1] = '\n';
  return raw.subspan(s.Start() - line_len, line_len + s.Len() + kChunkEndRoom);
}

}  // namespace tarsel::transport::sudoku

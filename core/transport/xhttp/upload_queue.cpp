#include "transport/xhttp/upload_queue.h"

#include <cstring>

#include "common/net/conn/errors.h"

namespace tarsel::transport::xhttp {

namespace conn = common::net::conn;

const Error ErrReaderExists = Error::New("uploadQueue.reader already exists");
const Error ErrQueueTooLarge = Error::New("packet queue is too large");
const Error ErrBufferFull = Error::New("upload buffer is full");

UploadQueue::UploadQueue(int64_t max_packets, int64_t max_buffered_bytes)
    : max_packets_(max_packets), max_buffered_bytes_(max_buffered_bytes) {}

conn::Task<Error> UploadQueue::Push(uint64_t seq, std::string payload) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (closed_) co_return conn::kClosedPipe;
    if (stream_) co_return ErrReaderExists;
    // Already read: a repeated post. Stored, it would never be taken out.
    if (seq < next_seq_) co_return Error{};
    if (static_cast<int64_t>(packets_.size()) > max_packets_) {
      co_await popped_.Wait(lock);
      continue;
    }
    if (seq != next_seq_) {
      auto same = packets_.find(seq);
      int64_t replaced = same == packets_.end() ? 0 : static_cast<int64_t>(same->second.size());
      if (stored_bytes_ - replaced + static_cast<int64_t>(payload.size()) > max_buffered_bytes_) {
        // The reader can free room only when the packet it needs is here.
        if (packets_.count(next_seq_) == 0) co_return ErrBufferFull;
        co_await popped_.Wait(lock);
        continue;
      }
    }
    break;
  }
  auto& slot = packets_[seq];
  stored_bytes_ += static_cast<int64_t>(payload.size()) - static_cast<int64_t>(slot.size());
  slot = std::move(payload);
  pushed_.WakeAll();
  co_return Error{};
}

Error UploadQueue::AttachStream() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return conn::kClosedPipe;
  if (stream_) return ErrReaderExists;
  stream_ = true;
  pushed_.WakeAll();
  return {};
}

conn::Task<Error> UploadQueue::PushStream(std::span<const uint8_t> bytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!closed_ && buf_at_ < buf_.size())
    co_await popped_.Wait(lock);
  if (closed_) co_return conn::kClosedPipe;
  buf_.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  buf_at_ = 0;
  pushed_.WakeAll();
  co_return Error{};
}

void UploadQueue::EndStream(Error err) {
  std::lock_guard<std::mutex> lock(mutex_);
  stream_ended_ = true;
  stream_err_ = err ? err : conn::kEOF;
  pushed_.WakeAll();
}

conn::Task<conn::IoResult> UploadQueue::Read(std::span<uint8_t> p, conn::Deadline until) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (buf_at_ < buf_.size()) {
      size_t n = std::min(p.size(), buf_.size() - buf_at_);
      std::memcpy(p.data(), buf_.data() + buf_at_, n);
      buf_at_ += n;
      if (buf_at_ == buf_.size()) popped_.WakeAll();
      co_return conn::IoResult{n, {}};
    }
    auto next = packets_.find(next_seq_);
    if (next != packets_.end()) {
      buf_ = std::move(next->second);
      buf_at_ = 0;
      stored_bytes_ -= static_cast<int64_t>(buf_.size());
      packets_.erase(next);
      ++next_seq_;
      popped_.WakeAll();
      continue;
    }
    if (stream_ && stream_ended_) co_return conn::IoResult{0, stream_err_};
    if (closed_) co_return conn::IoResult{0, conn::kEOF};
    if (static_cast<int64_t>(packets_.size()) > max_packets_) {
      co_return conn::IoResult{0, ErrQueueTooLarge};
    }
    if (until != conn::kNoDeadline && conn::Clock::now() >= until) {
      co_return conn::IoResult{0, conn::kTimeout};
    }
    co_await pushed_.Wait(lock, until);
  }
}

Error UploadQueue::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  pushed_.WakeAll();
  popped_.WakeAll();
  return {};
}

conn::Task<void> UploadQueue::WaitClosed() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!closed_)
    co_await popped_.Wait(lock);
}

bool UploadQueue::Closed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

int64_t UploadQueue::BufferedBytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stored_bytes_;
}

}  // namespace tarsel::transport::xhttp

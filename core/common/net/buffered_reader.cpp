#include "common/net/buffered_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tarsel::common::net {

const Error kBufferFull = Error::New("bufio: buffer full");
const Error kInvalidUnreadByte = Error::New("bufio: invalid use of UnreadByte");
const Error kNegativeCount = Error::New("bufio: negative count");

size_t NewReadBufferSize(size_t n) {
  if (n <= 1) return n;
  return std::bit_ceil(n);
}

BufferedReader::BufferedReader(conn::Conn* source, size_t size) : source_(source), store_(size) {}

Error BufferedReader::TakeError() {
  return std::exchange(err_, Error());
}

conn::Task<void> BufferedReader::Fill() {
  if (r_ > 0) {
    std::memmove(store_.data(), store_.data() + r_, w_ - r_);
    w_ -= r_;
    r_ = 0;
  }
  if (w_ >= store_.size()) co_return;
  conn::IoResult got = co_await source_->Read({store_.data() + w_, store_.size() - w_});
  w_ += got.n;
  if (got.err) err_ = got.err;
}

conn::Task<conn::IoResult> BufferedReader::Read(std::span<uint8_t> p) {
  if (p.empty()) co_return conn::IoResult{0, Buffered() > 0 ? Error() : TakeError()};
  if (r_ == w_) {
    if (err_) co_return conn::IoResult{0, TakeError()};
    if (p.size() >= store_.size()) {
      // Large reads go straight to the source: nothing to keep in the store.
      conn::IoResult got = co_await source_->Read(p);
      if (got.n > 0) last_byte_ = p[got.n - 1];
      co_return got;
    }
    r_ = w_ = 0;
    co_await Fill();
    if (r_ == w_) co_return conn::IoResult{0, TakeError()};
  }
  size_t n = std::min(p.size(), w_ - r_);
  std::memcpy(p.data(), store_.data() + r_, n);
  r_ += n;
  last_byte_ = p[n - 1];
  co_return conn::IoResult{n, {}};
}

conn::Task<Result<uint8_t>> BufferedReader::ReadByte() {
  while (r_ == w_) {
    if (err_) co_return TakeError();
    co_await Fill();
  }
  uint8_t c = store_[r_++];
  last_byte_ = c;
  co_return c;
}

Error BufferedReader::UnreadByte() {
  if (last_byte_ < 0 || (r_ == 0 && w_ > 0)) return kInvalidUnreadByte;
  if (r_ > 0) {
    --r_;
  } else {
    w_ = 1;  // r_ == w_ == 0
  }
  store_[r_] = static_cast<uint8_t>(last_byte_);
  last_byte_ = -1;
  return {};
}

conn::Task<PeekResult> BufferedReader::Peek(size_t n) {
  last_byte_ = -1;
  while (w_ - r_ < n && w_ - r_ < store_.size() && !err_)
    co_await Fill();
  if (n > store_.size()) co_return PeekResult{{store_.data() + r_, w_ - r_}, kBufferFull};
  Error err;
  size_t avail = w_ - r_;
  if (avail < n) {
    n = avail;
    err = TakeError();
    if (!err) err = kBufferFull;
  }
  co_return PeekResult{{store_.data() + r_, n}, err};
}

conn::Task<conn::IoResult> BufferedReader::Discard(size_t n) {
  last_byte_ = -1;
  size_t remain = n;
  for (;;) {
    size_t skip = std::min(remain, w_ - r_);
    r_ += skip;
    remain -= skip;
    if (remain == 0) co_return conn::IoResult{n, {}};
    if (err_) co_return conn::IoResult{n - remain, TakeError()};
    co_await Fill();
  }
}

void BufferedReader::Grow(size_t n) {
  if (store_.size() >= n) return;
  std::vector<uint8_t> grown(NewReadBufferSize(n));
  std::memcpy(grown.data(), store_.data() + r_, w_ - r_);
  w_ -= r_;
  r_ = 0;
  store_ = std::move(grown);
}

void BufferedReader::PrependData(std::span<const uint8_t> d) {
  const size_t len = d.size();
  if (len == 0) return;
  if (len <= r_) {
    r_ -= len;
    std::memcpy(store_.data() + r_, d.data(), len);
  } else {
    const size_t unread = w_ - r_;
    const size_t total = len + unread;
    if (total > store_.size()) {
      std::vector<uint8_t> grown(NewReadBufferSize(total));
      std::memcpy(grown.data(), d.data(), len);
      std::memcpy(grown.data() + len, store_.data() + r_, unread);
      store_ = std::move(grown);
    } else {
      std::memmove(store_.data() + len, store_.data() + r_, unread);
      std::memcpy(store_.data(), d.data(), len);
    }
    r_ = 0;
    w_ = total;
  }
  last_byte_ = -1;
}

}  // namespace tarsel::common::net

#include "common/buf/buffer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace tarsel::common::buf {

Buffer::Buffer(Buffer&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)),
      start_(std::exchange(o.start_, 0)),
      end_(std::exchange(o.end_, 0)),
      cap_(std::exchange(o.cap_, 0)),
      block_cap_(std::exchange(o.block_cap_, 0)),
      refs_(std::exchange(o.refs_, 0)),
      managed_(std::exchange(o.managed_, false)) {}

Buffer& Buffer::operator=(Buffer&& o) noexcept {
  if (this != &o) {
    Release();
    data_ = std::exchange(o.data_, nullptr);
    start_ = std::exchange(o.start_, 0);
    end_ = std::exchange(o.end_, 0);
    cap_ = std::exchange(o.cap_, 0);
    block_cap_ = std::exchange(o.block_cap_, 0);
    refs_ = std::exchange(o.refs_, 0);
    managed_ = std::exchange(o.managed_, false);
  }
  return *this;
}

Buffer Buffer::FromPool(size_t size) {
  Buffer b;
  if (size == 0) return b;
  pool::Slice s = pool::Get(static_cast<int64_t>(size));
  b.data_ = s.data;
  b.cap_ = size;
  b.block_cap_ = s.cap;
  b.managed_ = true;
  return b;
}

Buffer Buffer::View(std::span<uint8_t> bytes, size_t start, size_t end) {
  Buffer b;
  b.data_ = bytes.data();
  b.cap_ = bytes.size();
  b.start_ = start;
  b.end_ = end;
  return b;
}

void Buffer::Resize(size_t start, size_t end) {
  if (start > cap_) start = cap_;
  if (start + end > cap_) end = cap_ - start;
  start_ = start;
  end_ = start + end;
}

size_t Buffer::Write(std::span<const uint8_t> p) {
  size_t n = p.size() <= FreeLen() ? p.size() : FreeLen();
  if (n > 0) std::memcpy(data_ + end_, p.data(), n);
  end_ += n;
  return n;
}

std::span<uint8_t> Buffer::ExtendHeader(size_t n) {
  if (n > start_) n = start_;
  start_ -= n;
  return {data_ + start_, n};
}

void Buffer::Release() {
  if (refs_ > 0 || data_ == nullptr) return;
  if (managed_) {
    Error err = pool::Put(pool::Slice{data_, 0, block_cap_});
    if (err) {
      std::fprintf(stderr, "%s\n", err.text().c_str());
      std::abort();
    }
  }
  data_ = nullptr;
  start_ = end_ = cap_ = block_cap_ = 0;
  managed_ = false;
}

Buffer NewPacket() {
  return Buffer::FromPool(kPacketSize);
}

Buffer NewSize(size_t n) {
  if (n == 0) return {};
  // Oversized requests are plain allocations that the pool frees when they come back.
  return Buffer::FromPool(n);
}

Buffer As(std::span<uint8_t> bytes) {
  return Buffer::View(bytes, 0, bytes.size());
}
Buffer With(std::span<uint8_t> bytes) {
  return Buffer::View(bytes, 0, 0);
}

void Must(std::initializer_list<Error> errs) {
  for (const Error& e : errs) {
    if (e) {
      std::fprintf(stderr, "%s\n", e.text().c_str());
      std::abort();
    }
  }
}

void ReleaseMulti(std::vector<Buffer>& buffers) {
  for (Buffer& b : buffers)
    b.Release();
}

}  // namespace tarsel::common::buf

#pragma once
// Buffer: a byte block with a window of unread bytes [start, end) inside [0, capacity).
//
// The front room (before start) lets a protocol layer put its header in front of a payload
// without copying; the free room (after end) is where reads land. A managed buffer draws its
// block from the size-class pool and gives it back when released (or destroyed); an unmanaged
// one only views memory that someone else owns. Buffers are move-only, so each block has one
// owner at a time.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "common/errors/errors.h"
#include "common/pool/allocator.h"

namespace tarsel::common::buf {

class Buffer {
 public:
  Buffer() = default;
  Buffer(Buffer&& other) noexcept;
  Buffer& operator=(Buffer&& other) noexcept;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { Release(); }

  // A managed buffer over a block of at least `size` bytes from the pool; capacity is `size`.
  static Buffer FromPool(size_t size);
  // Views `bytes` without owning them (unmanaged).
  static Buffer View(std::span<uint8_t> bytes, size_t start, size_t end);

  bool IsNull() const { return data_ == nullptr; }
  bool IsEmpty() const { return start_ == end_; }
  bool Managed() const { return managed_; }
  size_t Start() const { return start_; }
  size_t End() const { return end_; }
  size_t Len() const { return end_ - start_; }
  size_t Cap() const { return cap_; }
  size_t FreeLen() const { return cap_ - end_; }

  // The unread bytes.
  std::span<uint8_t> Bytes() const { return {data_ + start_, end_ - start_}; }
  // The room after the unread bytes.
  std::span<uint8_t> FreeBytes() const { return {data_ + end_, cap_ - end_}; }
  // The whole block.
  std::span<uint8_t> Raw() const { return {data_, cap_}; }

  // Marks n more bytes of the free room as written (after a read into FreeBytes()).
  void Extend(size_t n) { end_ += n <= FreeLen() ? n : FreeLen(); }
  // Drops n unread bytes from the front.
  void Advance(size_t n) { start_ += n <= Len() ? n : Len(); }
  // Keeps only the first n unread bytes.
  void Truncate(size_t n) {
    if (n < Len()) end_ = start_ + n;
  }
  // Sets the window; used to leave headroom in front before reading.
  void Resize(size_t start, size_t end);
  void Reset() { start_ = end_ = 0; }
  // Reserves room at the back that reads must not fill, and gives it back.
  void Reserve(size_t n) { cap_ -= n <= cap_ - end_ ? n : cap_ - end_; }
  void OverCap(size_t n) { cap_ += n; }
  // Copies as much of p as fits into the free room; returns the count.
  size_t Write(std::span<const uint8_t> p);
  // Moves the window back by n bytes (into the front room) and returns that room.
  std::span<uint8_t> ExtendHeader(size_t n);

  void IncRef() { ++refs_; }
  void DecRef() { --refs_; }
  // Gives a managed block back to the pool when no reference is held; the buffer is null then.
  void Release();

 private:
  uint8_t* data_ = nullptr;
  size_t start_ = 0;
  size_t end_ = 0;
  size_t cap_ = 0;
  size_t block_cap_ = 0;  // capacity of the pool block (cap_ may be reserved below it)
  int refs_ = 0;
  bool managed_ = false;
};

inline constexpr size_t kPacketSize = 16384;

// An empty managed buffer over a 16384-byte pool block.
Buffer NewPacket();
// n == 0: a buffer without storage; n < 65536: managed, capacity n; larger: plain memory
// owned by the buffer.
Buffer NewSize(size_t n);
// The list as a full buffer (end = length), not owning it.
Buffer As(std::span<uint8_t> bytes);
// The list as an empty buffer to write into, not owning it.
Buffer With(std::span<uint8_t> bytes);
// Stops the process with the first non-empty error.
void Must(std::initializer_list<Error> errs);
void ReleaseMulti(std::vector<Buffer>& buffers);

}  // namespace tarsel::common::buf

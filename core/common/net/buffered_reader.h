#pragma once
// BufferedReader: a read buffer over a connection (peek, discard, put bytes back in front).
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"

namespace tarsel::common::net {

extern const Error kBufferFull;         // "bufio: buffer full"
extern const Error kInvalidUnreadByte;  // "bufio: invalid use of UnreadByte"
extern const Error kNegativeCount;      // "bufio: negative count"

struct PeekResult {
  std::span<const uint8_t> bytes;  // valid until the next operation on the reader
  Error err;
};

class BufferedReader {
 public:
  // Reads `source` (which must outlive the reader) through a store of `size` bytes.
  BufferedReader(conn::Conn* source, size_t size);

  conn::Task<conn::IoResult> Read(std::span<uint8_t> p);
  conn::Task<Result<uint8_t>> ReadByte();
  Error UnreadByte();
  conn::Task<PeekResult> Peek(size_t n);
  conn::Task<conn::IoResult> Discard(size_t n);
  // Unread bytes held.
  size_t Buffered() const { return w_ - r_; }
  std::span<uint8_t> BufferedBytes() { return {store_.data() + r_, w_ - r_}; }
  // Drops n buffered bytes (n <= Buffered()).
  void Consume(size_t n) { r_ += n; }
  size_t Size() const { return store_.size(); }
  // Makes the store at least n bytes (see the .cpp for the rule).
  void Grow(size_t n);
  // Puts d in front of the unread bytes (copied).
  void PrependData(std::span<const uint8_t> d);
  conn::Conn* source() const { return source_; }

 private:
  conn::Task<void> Fill();
  Error TakeError();

  conn::Conn* source_;
  std::vector<uint8_t> store_;
  size_t r_ = 0;
  size_t w_ = 0;
  Error err_;
  int last_byte_ = -1;
};

// The store size for n bytes: the next power of two at or above n.
size_t NewReadBufferSize(size_t n);

}  // namespace tarsel::common::net

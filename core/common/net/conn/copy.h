#pragma once
// Copy: the stream copy the relay runs in each direction.
//
// It moves every byte from src to dst until src ends (end of stream counts as success). It
// first takes the bytes that replaceable layers still hold (ReadCached), goes past every layer
// that says Reader/WriterReplaceable, reports moved bytes to the counters of the layers it went
// past, and copies through one pooled block; between two TCP sockets the kernel moves the bytes
// (splice through a pipe on Linux), else the sockets are driven directly with one block. It
// allocates nothing per read. A source or destination that is a StreamMover moves the direction
// itself.
#include <cstdint>

#include "common/net/conn/conn.h"

namespace tarsel::common::net::conn {

struct CopyResult {
  int64_t n = 0;
  Error err;  // empty when src ended cleanly
};

// A layer that moves a whole direction of a stream more cheaply than a loop of reads and writes
// through it (a cipher that reads and seals whole chunks in place and writes several at once).
// `moved` is told the payload bytes of every write as it happens (the statistics of the layers
// the copy went past).
class StreamMover {
 public:
  virtual ~StreamMover() = default;
  // Writes everything this layer reads into dst until its input ends (success) or fails.
  virtual Task<CopyResult> WriteTo(Conn& dst, ByteCounter& moved) = 0;
  // Writes everything src gives through this layer until src ends (success) or fails.
  virtual Task<CopyResult> ReadFrom(Conn& src, ByteCounter& moved) = 0;
};

Task<CopyResult> Copy(Conn& dst, Conn& src);

// Moves every byte from src to dst by plain reads and writes through one pooled block of
// `block` bytes, until src ends (success) or either side fails; `moved` is told every write.
// The fallback of a StreamMover: it goes past no layer and takes no shortcut.
Task<CopyResult> CopyBlocks(Conn& dst, Conn& src, ByteCounter& moved, size_t block);

// Moves exactly `n` bytes from src to dst, or fewer when src ends first (no error then). src is
// read as it is (bytes its layers hold come through its reads); dst is written past its
// replaceable layers. Between two TCP sockets the kernel moves the bytes, as in Copy. `moved`,
// when given, is told every write as it happens, so that a long copy counts as it goes.
Task<CopyResult> CopyN(Conn& dst, Conn& src, int64_t n, ByteCounter* moved = nullptr);

}  // namespace tarsel::common::net::conn

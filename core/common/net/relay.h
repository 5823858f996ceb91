#pragma once
// Relay: copies both directions between two connections until both have ended, then closes
// both. When one direction reaches the end of its source, the destination is half-closed so
// the other direction can still deliver the rest of its bytes; when a direction fails, its
// destination is closed. Errors are not reported. Both connections belong to the executor of
// the calling coroutine.
//
// A direction whose source or destination, past the layers that change nothing, is a
// StreamMover is handed to that layer; every other direction runs the stream copy (conn::Copy).
#include "common/net/conn/conn.h"
#include "common/net/conn/copy.h"

namespace tarsel::common::net {

// A layer that moves a whole direction of a stream more cheaply than a loop of reads and writes
// through it (a cipher that reads and seals whole chunks in place and writes several at once).
// `moved` is told the payload bytes of every write as it happens (the statistics of the layers
// the relay went past).
class StreamMover {
 public:
  virtual ~StreamMover() = default;
  // Writes everything this layer reads into dst until its input ends (success) or fails.
  virtual conn::Task<conn::CopyResult> WriteTo(conn::Conn& dst, conn::ByteCounter& moved) = 0;
  // Writes everything src gives through this layer until src ends (success) or fails.
  virtual conn::Task<conn::CopyResult> ReadFrom(conn::Conn& src, conn::ByteCounter& moved) = 0;
};

conn::Task<void> Relay(conn::ConnPtr left, conn::ConnPtr right);

}  // namespace tarsel::common::net

#pragma once
// Pipe: two connected in-memory connection ends.
//
// Nothing is buffered inside: a Write hands its bytes to the other end's reads, which take as
// much as fits, and returns once all of them were taken. Writes on one end run one at a time,
// so the bytes of one Write are never interleaved with another's. Closing an end (or dropping
// it) makes the other end read kEOF and fail writes with kClosedPipe.
//
// Unlike other connections, the two ends may be used from coroutines on different executors
// or threads (the inner listener hands one end to the tunnel, the DNS outbound to a relay on
// another task): the pipe keeps its state on a strand of its own and every operation runs
// there. Close and the deadline setters may be called from any thread.
//
// An end is also a ReadWaiter: WaitReadBuffer takes the writer's bytes straight into a pooled
// buffer laid out as asked (headroom for a frame header in front), with no copy in between.
#include <memory>
#include <utility>

#include "common/net/conn/conn.h"
#include "common/net/conn/read_waiter.h"

namespace tarsel::common::net::deadline {

// {a, b}: what a writes, b reads, and the other way round. `ex` is what get_executor reports
// and what the pipe's strand runs on.
std::pair<conn::ConnPtr, conn::ConnPtr> Pipe(conn::Executor ex);

// A pipe whose ends also close one direction at a time: after CloseWrite on a, b reads kEOF
// while b's writes still reach a; after CloseRead on a, b's writes fail with kClosedPipe.
std::pair<conn::ConnPtr, conn::ConnPtr> HalfPipe(conn::Executor ex);
// Shuts the read side of a half pipe's end; any other connection is closed.
Error CloseRead(conn::Conn& c);

bool IsPipe(const conn::Conn* c);

}  // namespace tarsel::common::net::deadline

#pragma once
// Pipe: two connected in-memory connection ends.
//
// Nothing is buffered inside: a Write hands its bytes to the other end's reads, which take as
// much as fits, and returns once all of them were taken. Closing an end makes the other end
// read kEOF and fail writes with kClosedPipe. Both ends belong to one executor (the pipe is
// one connection seen from two sides).
#include <memory>
#include <utility>

#include "common/net/conn/conn.h"

namespace tarsel::common::net::deadline {

// {a, b}: what a writes, b reads, and the other way round.
std::pair<conn::ConnPtr, conn::ConnPtr> Pipe(conn::Executor ex);

bool IsPipe(const conn::Conn* c);

}  // namespace tarsel::common::net::deadline

#pragma once
// Relay: copies both directions between two connections until both have ended, then closes
// both. When one direction reaches the end of its source, the destination is half-closed so
// the other direction can still deliver the rest of its bytes; when a direction fails, its
// destination is closed. Errors are not reported. Both connections belong to the executor of
// the calling coroutine.
// Each direction runs the stream copy (conn::Copy).
#include "common/net/conn/conn.h"
#include "common/net/conn/copy.h"

namespace tarsel::common::net {

conn::Task<void> Relay(conn::ConnPtr left, conn::ConnPtr right);

}  // namespace tarsel::common::net

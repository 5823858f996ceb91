#pragma once
// Copy: the stream copy the relay runs in each direction.
//
// It moves every byte from src to dst until src ends (end of stream counts as success). It
// first takes the bytes that replaceable layers still hold (ReadCached), goes past every layer
// that says Reader/WriterReplaceable, reports moved bytes to the counters of the layers it went
// past, and copies through one pooled block; between two TCP sockets the kernel moves the bytes
// (splice through a pipe on Linux), else the sockets are driven directly with one block. It
// allocates nothing per read.
#include <cstdint>

#include "common/net/conn/conn.h"

namespace tarsel::common::net::conn {

struct CopyResult {
  int64_t n = 0;
  Error err;  // empty when src ended cleanly
};

Task<CopyResult> Copy(Conn& dst, Conn& src);

}  // namespace tarsel::common::net::conn

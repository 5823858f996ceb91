#pragma once
// Gathers an HTTP head (request or answer) from a stream: reads until the blank line that ends
// it, at most kMaxHead bytes.
#include <string>

#include "transport/simple-obfs/obfs_conn.h"

namespace tarsel::transport::simple_obfs {

// "simple-obfs: http head too large"
extern const Error kHeadTooLarge;

struct GatheredHead {
  std::string head;  // up to and including the blank line
  std::string rest;  // bytes read behind it
};

// kEOF when the stream ends before any byte, an unexpected end when it ends inside the head,
// kHeadTooLarge when no blank line comes within kMaxHead bytes. `got` keeps what was read
// across calls, so a read interrupted by a deadline loses nothing: call again with it.
conn::Task<Result<GatheredHead>> GatherHead(conn::Conn& c, std::string& got);

}  // namespace tarsel::transport::simple_obfs

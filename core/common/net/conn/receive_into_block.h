#pragma once
// One receive of a frame-decoding layer into its ReadBlock. The block lives in the pool
// library, below connections, so the read that fills it lives here.
#include <utility>

#include "common/net/conn/conn.h"
#include "common/pool/read_block.h"

namespace tarsel::common::net::conn {

// Reads `below` once into the free room of `block`. An error that came together with bytes
// waits in `kept` and is what the next call returns, without reading: the bytes are parsed
// before the error ends the stream.
inline Task<Error> ReceiveIntoBlock(Conn& below, pool::ReadBlock& block, Error& kept) {
  if (kept) co_return std::exchange(kept, Error{});
  IoResult r = co_await below.Read(block.Room());
  block.Received(r.n);
  if (r.err && r.n > 0) {
    kept = r.err;
    co_return Error{};
  }
  co_return r.err;
}

}  // namespace tarsel::common::net::conn

#pragma once
// One pass of a stream copy by plain reads and writes: the generic copy loop, and the layers
// that copy through a block of their own whenever they cannot take their faster way (see
// StreamMover).
#include <cstdint>
#include <span>

#include "common/net/conn/conn.h"
#include "common/net/conn/copy.h"
#include "common/net/conn/errors.h"

namespace tarsel::common::net::conn {

// Reads `source` once into `block` and writes what came to `sink`, adding the bytes written to
// `result` and `moved`. True when the copy is over: the source ended (result.err stays empty)
// or either side failed (result.err is the error). Source and sink are connections or the
// one-direction readers and writers of a cipher layer.
template <class Sink, class Source>
Task<bool> CopyOneRead(Sink& sink, Source& source, std::span<uint8_t> block, CopyResult& result,
                       ByteCounter& moved) {
  IoResult r = co_await source.Read(block);
  if (r.n > 0) {
    const std::span<const uint8_t> bytes = block.first(r.n);
    IoResult w = co_await sink.Write(bytes);
    result.n += static_cast<int64_t>(w.n);
    moved.Count(static_cast<int64_t>(w.n));
    if (w.err) r.err = w.err;
  }
  if (!r.err) co_return false;
  if (!Is(r.err, kEOF)) result.err = r.err;
  co_return true;
}

// Books one pass of a layer's own bulk copy: `read` what the source gave, `write_err` how
// sending it (sealed) went. True when the copy is over, as for CopyOneRead.
inline bool EndOfBulkPass(const IoResult& read, const Error& write_err, CopyResult& result,
                          ByteCounter& moved) {
  if (write_err) {
    result.err = write_err;
    return true;
  }
  if (read.n > 0) {
    result.n += static_cast<int64_t>(read.n);
    moved.Count(static_cast<int64_t>(read.n));
  }
  if (!read.err) return false;
  if (!Is(read.err, kEOF)) result.err = read.err;
  return true;
}

}  // namespace tarsel::common::net::conn

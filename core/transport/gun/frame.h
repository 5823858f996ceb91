#pragma once
// The tunnel's message framing: every write is one gRPC message holding one protobuf field 1
// (bytes) with the payload:
//   0x00 | message length (4 bytes, big-endian) = 1 + V + N | 0x0A | N as a varint (V bytes) |
//   payload
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/net/conn/conn.h"
#include "component/http2/handler.h"

namespace tarsel::transport::gun {

// The most header bytes one message needs.
inline constexpr size_t kMaxHeader = 16;

// Bytes of the varint of n.
size_t UVarintLen(uint64_t n);
// Writes the header of a message with an n-byte payload into `out` (at least kMaxHeader
// bytes); gives its length.
size_t PutHeader(std::span<uint8_t> out, uint64_t n);

// Reads payload bytes out of a stream of messages. Only the payload length is looked at: the
// peers put exactly one field in every message. A read never returns bytes of two messages.
class FrameReader {
 public:
  // kEOF at a clean end, also when the stream ends inside the 6 fixed header bytes; "invalid
  // length" for a payload length that is cut off or too long.
  common::net::conn::Task<common::net::conn::IoResult> Read(component::http2::BodyReader& source,
                                                            std::span<uint8_t> p);

 private:
  uint64_t remain_ = 0;
};

}  // namespace tarsel::transport::gun

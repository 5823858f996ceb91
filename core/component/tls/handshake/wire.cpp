/*
 * Reads and writes big-endian integers and length-prefixed vectors. All reads go through one
 * bounds check that consumes bytes and marks the reader failed for good, so a parser can chain
 * reads and test once. The writer reserves room for a length, lets the body be appended, and fills
 * the length in afterwards.
 */
#include "component/tls/handshake/wire.h"

namespace tarsel::component::tls::handshake {

// On failure nothing is consumed and `out` is untouched. The span points into the caller's buffer,
// which has to outlive it.
bool WireReader::Take(size_t n, std::span<const uint8_t>& out) {
  if (!ok_ || data_.size() < n) return Fail();
  out = data_.first(n);
  data_ = data_.subspan(n);
  return true;
}

bool WireReader::U8(uint8_t& out) {
  std::span<const uint8_t> b;
  if (!Take(1, b)) return false;
  out = b[0];
  return true;
}

bool WireReader::U16(uint16_t& out) {
  std::span<const uint8_t> b;
  if (!Take(2, b)) return false;
  out = static_cast<uint16_t>(b[0] << 8 | b[1]);
  return true;
}

bool WireReader::U24(uint32_t& out) {
  std::span<const uint8_t> b;
  if (!Take(3, b)) return false;
  out = static_cast<uint32_t>(b[0]) << 16 | static_cast<uint32_t>(b[1]) << 8 | b[2];
  return true;
}

bool WireReader::U32(uint32_t& out) {
  std::span<const uint8_t> b;
  if (!Take(4, b)) return false;
  out = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
        static_cast<uint32_t>(b[2]) << 8 | b[3];
  return true;
}

bool WireReader::Copy(size_t n, Bytes& out) {
  std::span<const uint8_t> b;
  if (!Take(n, b)) return false;
  out.assign(b.begin(), b.end());
  return true;
}

// The outer reader moves past the whole vector, whether or not the inner one is read to its end.
// With prefix 2, the bytes 00 02 ab cd ef give an inner reader over ab cd and leave ef. A failure
// in the inner reader does not mark the outer one.
bool WireReader::Vector(int prefix, WireReader& out) {
  uint32_t n = 0;
  bool ok = false;
  if (prefix == 1) {
    uint8_t v = 0;
    ok = U8(v);
    n = v;
  } else if (prefix == 2) {
    uint16_t v = 0;
    ok = U16(v);
    n = v;
  } else {
    ok = U24(n);
  }
  std::span<const uint8_t> body;
  if (!ok || !Take(n, body)) return false;
  out = WireReader(body);
  return true;
}

bool WireReader::VectorBytes(int prefix, Bytes& out) {
  WireReader v({});
  if (!Vector(prefix, v)) return false;
  out.assign(v.data_.begin(), v.data_.end());
  return true;
}

void WireWriter::U16(uint16_t v) {
  out_.push_back(static_cast<uint8_t>(v >> 8));
  out_.push_back(static_cast<uint8_t>(v));
}

void WireWriter::U24(uint32_t v) {
  out_.push_back(static_cast<uint8_t>(v >> 16));
  out_.push_back(static_cast<uint8_t>(v >> 8));
  out_.push_back(static_cast<uint8_t>(v));
}

void WireWriter::U32(uint32_t v) {
  U16(static_cast<uint16_t>(v >> 16));
  U16(static_cast<uint16_t>(v));
}

size_t WireWriter::Open(int prefix) {
  // For prefix 2 on an empty vector the size becomes 2 and the mark is 2 << 2 | 2 = 10.
  out_.insert(out_.end(), static_cast<size_t>(prefix), 0);
  // The mark keeps the prefix size in its low bits: positions are shifted past them.
  return (out_.size() << 2) | static_cast<size_t>(prefix);
}

// The mark holds an offset, so it survives reallocation as the vector grows, and vectors can nest.
// Mark 10 gives prefix 2 and start 2; at size 5 the length is 3, stored as 00 03 from the last
// byte backwards. The body runs to the current end, so Close must come before anything that
// follows the vector, and its length must fit the prefix.
void WireWriter::Close(size_t mark) {
  const int prefix = static_cast<int>(mark & 3);
  const size_t start = mark >> 2;
  const size_t n = out_.size() - start;
  for (int i = 0; i < prefix; ++i)
    out_[start - 1 - i] = static_cast<uint8_t>(n >> (8 * i));
}

void WireWriter::PutVector(int prefix, std::span<const uint8_t> b) {
  const size_t mark = Open(prefix);
  Put(b);
  Close(mark);
}

}  // namespace tarsel::component::tls::handshake

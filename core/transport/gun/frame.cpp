#include "transport/gun/frame.h"

#include <algorithm>

#include "common/net/conn/errors.h"

namespace tarsel::transport::gun {
using common::net::conn::IoResult;
using common::net::conn::kEOF;
using common::net::conn::Task;

size_t UVarintLen(uint64_t n) {
  size_t len = 1;
  while (n >= 0x80) {
    n >>= 7;
    ++len;
  }
  return len;
}

size_t PutHeader(std::span<uint8_t> out, uint64_t n) {
  uint64_t message = 1 + UVarintLen(n) + n;
  out[0] = 0;
  out[1] = static_cast<uint8_t>(message >> 24);
  out[2] = static_cast<uint8_t>(message >> 16);
  out[3] = static_cast<uint8_t>(message >> 8);
  out[4] = static_cast<uint8_t>(message);
  out[5] = 0x0A;
  size_t at = 6;
  while (n >= 0x80) {
    out[at++] = static_cast<uint8_t>(n | 0x80);
    n >>= 7;
  }
  out[at++] = static_cast<uint8_t>(n);
  return at;
}

namespace {

const Error kInvalidLength = Error::New("invalid length");

}  // namespace

Task<IoResult> FrameReader::Read(component::http2::BodyReader& source, std::span<uint8_t> p) {
  for (;;) {
    if (remain_ > 0) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(p.size(), remain_));
      auto r = co_await source.Read(p.first(want));
      remain_ -= r.n;
      co_return r;
    }
    // The fixed part: flag, message length, field key. None of it is checked.
    uint8_t fixed[6];
    size_t got = 0;
    while (got < sizeof fixed) {
      auto r = co_await source.Read(std::span<uint8_t>(fixed).subspan(got));
      got += r.n;
      if (r.err) {
        if (got > 0 && Is(r.err, kEOF)) co_return IoResult{0, kEOF};
        if (got == sizeof fixed) break;
        co_return IoResult{0, r.err};
      }
    }
    // The payload length, a varint of at most 10 bytes.
    uint64_t length = 0;
    for (int i = 0;; ++i) {
      uint8_t byte = 0;
      auto r = co_await source.Read({&byte, 1});
      if (r.n == 0) co_return IoResult{0, kInvalidLength};
      if (i == 9 && byte > 1) co_return IoResult{0, kInvalidLength};
      length |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
      if ((byte & 0x80) == 0) break;
      if (i == 9) co_return IoResult{0, kInvalidLength};
    }
    remain_ = length;
    // An empty message carries nothing: go on to the next.
    if (p.empty()) co_return IoResult{};
  }
}

}  // namespace tarsel::transport::gun

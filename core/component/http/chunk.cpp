#include "component/http/chunk.h"

#include <algorithm>
#include <vector>

namespace tarsel::component::http {

uint8_t* PutChunkSizeLine(uint8_t* end, size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  uint8_t* p = end;
  *--p = '\n';
  *--p = '\r';
  do {
    *--p = static_cast<uint8_t>(kHex[size & 0xf]);
    size >>= 4;
  } while (size > 0);
  return p;
}

common::net::conn::Task<common::net::conn::IoResult> WriteChunk(common::net::conn::Conn& c,
                                                                std::span<const uint8_t> p) {
  if (p.empty()) co_return common::net::conn::IoResult{};
  // One write a chunk: a size line sent alone would be a packet of its own.
  std::vector<uint8_t> chunk(kChunkSizeLineMax + p.size() + 2);
  uint8_t* const body = chunk.data() + kChunkSizeLineMax;
  uint8_t* const start = PutChunkSizeLine(body, p.size());
  uint8_t* tail = std::copy(p.begin(), p.end(), body);
  *tail++ = '\r';
  *tail++ = '\n';
  auto r = co_await c.Write({start, static_cast<size_t>(tail - start)});
  if (r.err) co_return common::net::conn::IoResult{0, r.err};
  co_return common::net::conn::IoResult{p.size(), {}};
}

common::net::conn::Task<Error> WriteLastChunk(common::net::conn::Conn& c) {
  auto r =
      co_await c.Write({reinterpret_cast<const uint8_t*>(kLastChunk.data()), kLastChunk.size()});
  co_return r.err;
}

}  // namespace tarsel::component::http

#include "transport/simple-obfs/http_head.h"

#include <vector>

#include "transport/shadowsocks/crypto/errors.h"

namespace tarsel::transport::simple_obfs {

const Error kHeadTooLarge = Error::New("simple-obfs: http head too large");

conn::Task<Result<GatheredHead>> GatherHead(conn::Conn& c, std::string& got) {
  std::vector<uint8_t> chunk(kMaxHead);
  for (;;) {
    const size_t want = kMaxHead - std::min(got.size(), kMaxHead);
    if (want == 0) co_return kHeadTooLarge;
    conn::IoResult r = co_await c.Read(std::span(chunk).first(want));
    // Look again a little before the new bytes: the blank line may straddle two reads.
    const size_t from = got.size() >= 3 ? got.size() - 3 : 0;
    got.append(reinterpret_cast<const char*>(chunk.data()), r.n);
    const size_t end = got.find("\r\n\r\n", from);
    if (end != std::string::npos) {
      GatheredHead out;
      out.rest = got.substr(end + 4);
      got.resize(end + 4);
      out.head = std::move(got);
      got.clear();
      co_return out;
    }
    if (r.err) {
      if (Is(r.err, conn::kEOF) && !got.empty()) co_return shadowsocks::crypto::kUnexpectedEOF;
      co_return r.err;
    }
  }
}

}  // namespace tarsel::transport::simple_obfs

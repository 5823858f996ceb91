#include "transport/vless/encryption/read_full.h"

#include "transport/vless/encryption/errors.h"

namespace tarsel::transport::vless::encryption {
namespace conn = common::net::conn;

conn::Task<conn::IoResult> ReadFull(conn::Conn& c, std::span<uint8_t> p) {
  size_t got = 0;
  while (got < p.size()) {
    conn::IoResult r = co_await c.Read(p.subspan(got));
    got += r.n;
    if (r.err) {
      if (got >= p.size()) break;
      if (Is(r.err, conn::kEOF) && got > 0) co_return conn::IoResult{got, kUnexpectedEOF};
      co_return conn::IoResult{got, r.err};
    }
  }
  co_return conn::IoResult{got, {}};
}

}  // namespace tarsel::transport::vless::encryption

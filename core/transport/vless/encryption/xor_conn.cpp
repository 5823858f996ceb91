#include "transport/vless/encryption/xor_conn.h"

#include <algorithm>

#include "transport/vless/encryption/record_header.h"

namespace tarsel::transport::vless::encryption {
namespace conn = common::net::conn;

XorConn::XorConn(conn::ConnPtr inner, Keystream ctr, std::optional<Keystream> peer_ctr,
                 size_t out_skip, size_t in_skip)
    : LayerConn(std::move(inner)), ctr_(std::move(ctr)), peer_ctr_(std::move(peer_ctr)) {
  out_.skip = out_skip;
  in_.skip = in_skip;
}

void XorConn::Step(Walk& w, Keystream& k, std::span<uint8_t> p, bool unmasking) {
  while (!p.empty()) {
    if (w.skip >= p.size()) {
      w.skip -= p.size();
      return;
    }
    p = p.subspan(w.skip);
    w.skip = 0;
    const size_t take = std::min(p.size(), w.header.size() - w.header_len);
    std::span<uint8_t> h = p.first(take);
    if (unmasking) {
      k.Xor(h);
      std::copy(h.begin(), h.end(), w.header.begin() + static_cast<ptrdiff_t>(w.header_len));
    } else {
      std::copy(h.begin(), h.end(), w.header.begin() + static_cast<ptrdiff_t>(w.header_len));
      k.Xor(h);
    }
    w.header_len += take;
    p = p.subspan(take);
    if (w.header_len == w.header.size()) {
      // An invalid header skips nothing; the peer walks the same way, so both stay in step.
      auto length = DecodeHeader(w.header);
      w.skip = length.ok() ? *length : 0;
      w.header_len = 0;
    }
  }
}

conn::Task<conn::IoResult> XorConn::Read(std::span<uint8_t> p) {
  if (p.empty()) co_return conn::IoResult{};
  conn::IoResult r = co_await inner_->Read(p);
  if (r.n > 0) {
    // The first header of a 0-RTT client can only come after its keystream was set.
    if (peer_ctr_) {
      Step(in_, *peer_ctr_, p.first(r.n), true);
    } else {
      in_.skip -= std::min(in_.skip, r.n);
    }
  }
  co_return r;
}

conn::Task<conn::IoResult> XorConn::Write(std::span<const uint8_t> p) {
  if (p.empty()) co_return conn::IoResult{};
  std::span<uint8_t> mutable_p(const_cast<uint8_t*>(p.data()), p.size());
  Step(out_, ctr_, mutable_p, false);
  conn::IoResult r = co_await inner_->Write(p);
  if (r.err) co_return conn::IoResult{0, r.err};
  co_return conn::IoResult{p.size(), {}};
}

}  // namespace tarsel::transport::vless::encryption

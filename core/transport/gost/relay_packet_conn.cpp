#include "transport/gost/relay_packet_conn.h"

#include <array>
#include <cstring>
#include <vector>

#include "transport/shadowsocks/crypto/errors.h"
#include "transport/shadowsocks/crypto/read_full.h"

namespace tarsel::transport::gost {

using shadowsocks::crypto::ReadFull;

conn::Task<conn::ReadFromResult> RelayPacketConn::ReadFrom(std::span<uint8_t> p) {
  std::array<uint8_t, 2> length{};
  conn::IoResult r = co_await ReadFull(*stream_, length);
  if (r.err) co_return conn::ReadFromResult{0, raddr_, r.err};
  const size_t n = size_t{length[0]} << 8 | length[1];
  auto inside = [](Error err) {
    return Is(err, conn::kEOF) ? shadowsocks::crypto::kUnexpectedEOF : err;
  };
  if (p.size() < n) {
    std::vector<uint8_t> whole(n);
    r = co_await ReadFull(*stream_, whole);
    if (r.err) co_return conn::ReadFromResult{0, raddr_, inside(r.err)};
    std::memcpy(p.data(), whole.data(), p.size());
    co_return conn::ReadFromResult{p.size(), raddr_, {}};
  }
  r = co_await ReadFull(*stream_, p.first(n));
  if (r.err) co_return conn::ReadFromResult{0, raddr_, inside(r.err)};
  co_return conn::ReadFromResult{n, raddr_, {}};
}

conn::Task<conn::IoResult> RelayPacketConn::WriteTo(std::span<const uint8_t> p,
                                                    const conn::Addr& addr) {
  if (p.size() > 65535)
    co_return conn::IoResult{
        0, Errorf("gost relay udp packet too large: %d", static_cast<int>(p.size()))};
  if (!addr.IsNull() && !raddr_.IsNull() && addr.String() != raddr_.String()) {
    co_return conn::IoResult{0, Errorf("gost relay udp association is bound to %s, got %s",
                                       raddr_.String(), addr.String())};
  }
  std::vector<uint8_t> out;
  out.reserve(2 + p.size());
  out.push_back(static_cast<uint8_t>(p.size() >> 8));
  out.push_back(static_cast<uint8_t>(p.size()));
  out.insert(out.end(), p.begin(), p.end());
  conn::IoResult w = co_await stream_->Write(out);
  if (w.err) co_return conn::IoResult{0, w.err};
  co_return conn::IoResult{p.size(), {}};
}

}  // namespace tarsel::transport::gost

#include "transport/shadowsocks/method/client_packet_conn.h"

#include <cstring>

#include "common/pool/allocator.h"
#include "transport/shadowsocks/method/socks_addr.h"

namespace tarsel::transport::shadowsocks::method {

namespace pool = common::pool;

namespace {
const Error kBadDestination = Error::New("shadowsocks: destination cannot be encoded");
}

conn::Task<conn::IoResult> ClientPacketConn::WriteTo(std::span<const uint8_t> p,
                                                     const conn::Addr& addr) {
  const size_t h = SocksAddrLen(addr);
  if (h == 0) co_return conn::IoResult{0, kBadDestination};
  pool::Slice block = pool::Get(static_cast<int64_t>(h + p.size()));
  WriteSocksAddr(block.data, addr);
  if (!p.empty()) std::memcpy(block.data + h, p.data(), p.size());
  conn::IoResult r = co_await inner_->WriteTo(block.bytes(), server_);
  (void)pool::Put(block);
  co_return conn::IoResult{r.err ? 0 : p.size(), r.err};
}

conn::Task<conn::ReadFromResult> ClientPacketConn::ReadFrom(std::span<uint8_t> p) {
  conn::ReadFromResult r = co_await inner_->ReadFrom(p);
  if (r.err) co_return r;
  auto addr = ReadSocksAddr(p.first(r.n), "udp");
  if (!addr) co_return conn::ReadFromResult{0, r.addr, addr.error()};
  const size_t h = addr->second;
  std::memmove(p.data(), p.data() + h, r.n - h);
  co_return conn::ReadFromResult{r.n - h, addr->first, {}};
}

conn::Task<conn::PacketRead> ClientPacketConn::WaitReadFrom() {
  conn::PacketRead r = co_await inner_->WaitReadFrom();
  if (r.err) co_return r;
  auto addr = ReadSocksAddr(r.data.Bytes(), "udp");
  if (!addr) {
    r.data.Release();
    co_return conn::PacketRead{{}, r.addr, addr.error()};
  }
  r.data.Advance(addr->second);
  r.addr = addr->first;
  co_return r;
}

}  // namespace tarsel::transport::shadowsocks::method

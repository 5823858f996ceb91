/*
 * Wraps a packet connection so that a codec seals datagrams on the way out and opens them on the
 * way in. Both read paths loop past datagrams the codec refuses and return only on an opened one
 * or an error of the inner connection.
 */
#include "transport/shadowsocks/ss2022/packet_conn.h"

#include <cstring>

#include "common/pool/allocator.h"

namespace tarsel::transport::shadowsocks::ss2022 {

namespace pool = common::pool;

template <typename Codec>
conn::Task<conn::IoResult> CodecPacketConn<Codec>::WriteTo(std::span<const uint8_t> p,
                                                           const conn::Addr& addr) {
  pool::Slice block = pool::Get(static_cast<int64_t>(p.size() + kMaxPacketOverhead));
  auto packet = codec_.Pack(block.bytes(), p, addr);
  if (!packet) {
    (void)pool::Put(block);
    co_return conn::IoResult{0, packet.error()};
  }
  conn::IoResult r = co_await inner_->WriteTo(*packet, addr);
  (void)pool::Put(block);
  // Counts plaintext bytes, not the longer sealed packet.
  co_return conn::IoResult{r.err ? 0 : p.size(), r.err};
}

template <typename Codec>
conn::Task<conn::ReadFromResult> CodecPacketConn<Codec>::ReadFrom(std::span<uint8_t> p) {
  for (;;) {
    conn::ReadFromResult r = co_await inner_->ReadFrom(p);
    if (r.err) co_return r;
    auto plain = codec_.Unpack(p.first(r.n), r.addr);
    if (!plain) continue;
    // The plaintext lies inside p behind the headers, so the ranges can overlap, which memcpy does
    // not allow.
    std::memmove(p.data(), plain->data(), plain->size());
    co_return conn::ReadFromResult{plain->size(), r.addr, {}};
  }
}

template <typename Codec>
conn::Task<conn::PacketRead> CodecPacketConn<Codec>::WaitReadFrom() {
  for (;;) {
    conn::PacketRead r = co_await inner_->WaitReadFrom();
    if (r.err) co_return r;
    const std::span<uint8_t> pkt = r.data.Bytes();
    auto plain = codec_.Unpack(pkt, r.addr);
    if (!plain) {
      r.data.Release();
      continue;
    }
    // Trims the buffer to the plaintext without copying: first the front, then the length from the
    // new start.
    r.data.Advance(static_cast<size_t>(plain->data() - pkt.data()));
    r.data.Truncate(plain->size());
    co_return r;
  }
}

template class CodecPacketConn<ClientCodec>;
template class CodecPacketConn<ServerCodec>;

}  // namespace tarsel::transport::shadowsocks::ss2022

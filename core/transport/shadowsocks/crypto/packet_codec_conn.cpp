/*
 * Runs datagrams through a codec on their way to and from the inner connection. ReadFrom moves the
 * plaintext to the front of the caller's buffer, while WaitReadFrom narrows the received buffer to
 * it without copying.
 */
#include "transport/shadowsocks/crypto/packet_codec_conn.h"

#include <cstring>

#include "common/pool/allocator.h"

namespace tarsel::transport::shadowsocks::crypto {

namespace conn = common::net::conn;
namespace pool = common::pool;

conn::Task<conn::IoResult> PacketCodecConn::WriteTo(std::span<const uint8_t> p,
                                                    const conn::Addr& addr) {
  pool::Slice block = pool::Get(pool::kMaxBlock);
  auto packet = codec_->Pack(block.bytes(), p);
  if (!packet) {
    (void)pool::Put(block);
    co_return conn::IoResult{0, packet.error()};
  }
  conn::IoResult r = co_await inner_->WriteTo(*packet, addr);
  (void)pool::Put(block);
  co_return conn::IoResult{p.size(), r.err};
}

conn::Task<conn::ReadFromResult> PacketCodecConn::ReadFrom(std::span<uint8_t> p) {
  conn::ReadFromResult r = co_await inner_->ReadFrom(p);
  if (r.err) co_return r;
  auto plain = codec_->UnpackInplace(p.first(r.n));
  if (!plain) co_return conn::ReadFromResult{0, r.addr, plain.error()};
  std::memmove(p.data(), plain->data(), plain->size());
  co_return conn::ReadFromResult{plain->size(), r.addr, {}};
}

conn::Task<conn::PacketRead> PacketCodecConn::WaitReadFrom() {
  conn::PacketRead r = co_await inner_->WaitReadFrom();
  if (r.err) co_return r;
  const std::span<uint8_t> pkt = r.data.Bytes();
  auto plain = codec_->UnpackInplace(pkt);
  if (!plain) {
    // The received buffer is not passed on with the error, so it is released here.
    r.data.Release();
    co_return conn::PacketRead{{}, r.addr, plain.error()};
  }
  // The pointer difference is the length of the prefix in front of the plaintext. Truncate comes
  // second because its size counts from the new start: a plaintext of 100 bytes at offset 32 needs
  // Advance(32), then Truncate(100).
  r.data.Advance(static_cast<size_t>(plain->data() - pkt.data()));
  r.data.Truncate(plain->size());
  co_return r;
}

}  // namespace tarsel::transport::shadowsocks::crypto

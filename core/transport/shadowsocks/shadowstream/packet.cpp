#include "transport/shadowsocks/shadowstream/packet.h"

#include <cstring>

#include "common/pool/allocator.h"

namespace tarsel::transport::shadowsocks::shadowstream {

namespace pool = common::pool;

const Error kShortPacket = Error::New("short packet");

Result<std::span<uint8_t>> Pack(std::span<uint8_t> dst, std::span<const uint8_t> plaintext,
                                const Cipher& cipher) {
  const size_t iv = cipher.IVSize();
  if (dst.size() < plaintext.size() + iv) return crypto::kShortBuffer;
  if (Error err = crypto::RandomBytes(dst.first(iv))) return err;
  cipher.Encrypter(dst.first(iv))->XorKeyStream(dst.data() + iv, plaintext);
  return dst.first(iv + plaintext.size());
}

Result<std::span<uint8_t>> UnpackInplace(std::span<uint8_t> pkt, const Cipher& cipher) {
  const size_t iv = cipher.IVSize();
  if (pkt.size() < iv) return kShortPacket;
  const std::span<uint8_t> payload = pkt.subspan(iv);
  cipher.Decrypter(pkt.first(iv))->XorKeyStream(payload.data(), payload);
  return payload;
}

PacketConn::PacketConn(conn::PacketConnPtr inner, CipherPtr cipher)
    : inner_(std::move(inner)), cipher_(std::move(cipher)) {}

conn::PacketConnPtr NewPacketConn(conn::PacketConnPtr pc, CipherPtr cipher) {
  return std::make_shared<PacketConn>(std::move(pc), std::move(cipher));
}

conn::Task<conn::IoResult> PacketConn::WriteTo(std::span<const uint8_t> p, const conn::Addr& addr) {
  pool::Slice block = pool::Get(pool::kMaxBlock);
  auto packet = Pack(block.bytes(), p, *cipher_);
  if (!packet) {
    (void)pool::Put(block);
    co_return conn::IoResult{0, packet.error()};
  }
  conn::IoResult r = co_await inner_->WriteTo(*packet, addr);
  (void)pool::Put(block);
  co_return conn::IoResult{p.size(), r.err};
}

conn::Task<conn::ReadFromResult> PacketConn::ReadFrom(std::span<uint8_t> p) {
  conn::ReadFromResult r = co_await inner_->ReadFrom(p);
  if (r.err) co_return r;
  auto plain = UnpackInplace(p.first(r.n), *cipher_);
  if (!plain) co_return conn::ReadFromResult{0, r.addr, plain.error()};
  std::memmove(p.data(), plain->data(), plain->size());
  co_return conn::ReadFromResult{plain->size(), r.addr, {}};
}

conn::Task<conn::PacketRead> PacketConn::WaitReadFrom() {
  conn::PacketRead r = co_await inner_->WaitReadFrom();
  if (r.err) co_return r;
  auto plain = UnpackInplace(r.data.Bytes(), *cipher_);
  if (!plain) {
    r.data.Release();
    co_return conn::PacketRead{{}, r.addr, plain.error()};
  }
  r.data.Advance(cipher_->IVSize());
  co_return r;
}

}  // namespace tarsel::transport::shadowsocks::shadowstream

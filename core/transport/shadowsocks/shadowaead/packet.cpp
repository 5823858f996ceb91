#include "transport/shadowsocks/shadowaead/packet.h"

#include <array>
#include <cstring>

#include "common/pool/allocator.h"
#include "transport/shadowsocks/crypto/errors.h"

namespace tarsel::transport::shadowsocks::shadowaead {

const Error kShortPacket = Error::New("short packet");

namespace {
constexpr std::array<uint8_t, 32> kZeroNonce{};
}  // namespace

Result<std::span<uint8_t>> Pack(std::span<uint8_t> dst, std::span<const uint8_t> plaintext,
                                const Cipher& cipher) {
  const size_t salt = cipher.SaltSize();
  if (dst.size() < salt) return crypto::kShortBuffer;
  if (Error err = crypto::RandomBytes(dst.first(salt))) return err;
  auto aead = cipher.Encrypter(dst.first(salt));
  if (!aead) return aead.error();
  const size_t tag = (*aead)->Overhead();
  if (dst.size() < salt + plaintext.size() + tag) return crypto::kShortBuffer;
  (*aead)->Seal(dst.data() + salt, {kZeroNonce.data(), (*aead)->NonceSize()}, plaintext);
  return dst.first(salt + plaintext.size() + tag);
}

Result<std::span<uint8_t>> Unpack(std::span<uint8_t> dst, std::span<const uint8_t> pkt,
                                  const Cipher& cipher) {
  const size_t salt = cipher.SaltSize();
  if (pkt.size() < salt) return kShortPacket;
  auto aead = cipher.Decrypter(pkt.first(salt));
  if (!aead) return aead.error();
  const size_t tag = (*aead)->Overhead();
  if (pkt.size() < salt + tag) return kShortPacket;
  if (salt + dst.size() + tag < pkt.size()) return crypto::kShortBuffer;
  const size_t n = pkt.size() - salt - tag;
  if (Error err =
          (*aead)->Open(dst.data(), {kZeroNonce.data(), (*aead)->NonceSize()}, pkt.subspan(salt)))
    return err;
  return dst.first(n);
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
  const size_t salt = cipher_->SaltSize();
  const std::span<uint8_t> dst = p.size() > salt ? p.subspan(salt) : std::span<uint8_t>{};
  auto plain = Unpack(dst, p.first(r.n), *cipher_);
  if (!plain) co_return conn::ReadFromResult{0, r.addr, plain.error()};
  std::memmove(p.data(), plain->data(), plain->size());
  co_return conn::ReadFromResult{plain->size(), r.addr, {}};
}

conn::Task<conn::PacketRead> PacketConn::WaitReadFrom() {
  conn::PacketRead r = co_await inner_->WaitReadFrom();
  if (r.err) co_return r;
  const std::span<uint8_t> pkt = r.data.Bytes();
  const size_t salt = cipher_->SaltSize();
  const std::span<uint8_t> dst = pkt.size() > salt ? pkt.subspan(salt) : std::span<uint8_t>{};
  auto plain = Unpack(dst, pkt, *cipher_);
  if (!plain) {
    r.data.Release();
    co_return conn::PacketRead{{}, r.addr, plain.error()};
  }
  r.data.Advance(salt);
  r.data.Truncate(plain->size());
  co_return r;
}

}  // namespace tarsel::transport::shadowsocks::shadowaead

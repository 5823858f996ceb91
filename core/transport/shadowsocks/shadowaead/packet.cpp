/*
 * Seals and opens single datagrams, each with an AEAD keyed from the salt at its front, so no
 * state passes between packets. Pack and Unpack are handed to the generic packet connection as its
 * codec. Received packets go through UnpackInplace, which reuses their own memory.
 */
#include "transport/shadowsocks/shadowaead/packet.h"

#include <array>

#include "transport/shadowsocks/crypto/errors.h"
#include "transport/shadowsocks/crypto/packet_codec_conn.h"

namespace tarsel::transport::shadowsocks::shadowaead {

namespace {

// Reusing one nonce relies on the fresh salt per packet; its 32 bytes are cut to the cipher's
// nonce size.
constexpr std::array<uint8_t, 32> kZeroNonce{};

// Opens a datagram into its own payload room, behind the salt.
Result<std::span<uint8_t>> UnpackInplace(std::span<uint8_t> pkt, const Cipher& cipher) {
  const size_t salt = cipher.SaltSize();
  // A packet shorter than the salt gets an empty dst, since subspan past the end is undefined;
  // Unpack then returns kShortPacket.
  const std::span<uint8_t> dst = pkt.size() > salt ? pkt.subspan(salt) : std::span<uint8_t>{};
  return Unpack(dst, pkt, cipher);
}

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
  // Adding avoids unsigned wraparound: with salt and tag of 16, a 132-byte packet needs dst of
  // 100.
  if (salt + dst.size() + tag < pkt.size()) return crypto::kShortBuffer;
  const size_t n = pkt.size() - salt - tag;
  if (Error err =
          (*aead)->Open(dst.data(), {kZeroNonce.data(), (*aead)->NonceSize()}, pkt.subspan(salt)))
    return err;
  return dst.first(n);
}

conn::PacketConnPtr NewPacketConn(conn::PacketConnPtr pc, CipherPtr cipher) {
  return crypto::NewCipherPacketConn<Cipher, Pack, UnpackInplace>(std::move(pc), std::move(cipher));
}

}  // namespace tarsel::transport::shadowsocks::shadowaead

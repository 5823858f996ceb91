/*
 * Packs and unpacks single datagrams, starting a new keystream from each one's own IV, so a lost
 * or reordered datagram does not disturb the others.
 */
#include "transport/shadowsocks/shadowstream/packet.h"

#include "transport/shadowsocks/crypto/packet_codec_conn.h"

namespace tarsel::transport::shadowsocks::shadowstream {

Result<std::span<uint8_t>> Pack(std::span<uint8_t> dst, std::span<const uint8_t> plaintext,
                                const Cipher& cipher) {
  const size_t iv = cipher.IVSize();
  if (dst.size() < plaintext.size() + iv) return crypto::kShortBuffer;
  // The IV is drawn directly into the front of dst, where the next line reads it back to start the
  // keystream.
  if (Error err = crypto::RandomBytes(dst.first(iv))) return err;
  cipher.Encrypter(dst.first(iv))->XorKeyStream(dst.data() + iv, plaintext);
  return dst.first(iv + plaintext.size());
}

Result<std::span<uint8_t>> UnpackInplace(std::span<uint8_t> pkt, const Cipher& cipher) {
  const size_t iv = cipher.IVSize();
  // Equal sizes pass and give an empty payload.
  if (pkt.size() < iv) return kShortPacket;
  const std::span<uint8_t> payload = pkt.subspan(iv);
  cipher.Decrypter(pkt.first(iv))->XorKeyStream(payload.data(), payload);
  return payload;
}

conn::PacketConnPtr NewPacketConn(conn::PacketConnPtr pc, CipherPtr cipher) {
  return crypto::NewCipherPacketConn<Cipher, Pack, UnpackInplace>(std::move(pc), std::move(cipher));
}

}  // namespace tarsel::transport::shadowsocks::shadowstream

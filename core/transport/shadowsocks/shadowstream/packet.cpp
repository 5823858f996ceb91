#include "transport/shadowsocks/shadowstream/packet.h"

#include "transport/shadowsocks/crypto/packet_codec_conn.h"

namespace tarsel::transport::shadowsocks::shadowstream {

namespace {

class Codec final : public crypto::PacketCodec {
 public:
  explicit Codec(CipherPtr cipher) : cipher_(std::move(cipher)) {}
  Result<std::span<uint8_t>> Pack(std::span<uint8_t> dst,
                                  std::span<const uint8_t> plaintext) const override {
    return shadowstream::Pack(dst, plaintext, *cipher_);
  }
  Result<std::span<uint8_t>> UnpackInplace(std::span<uint8_t> pkt) const override {
    return shadowstream::UnpackInplace(pkt, *cipher_);
  }

 private:
  CipherPtr cipher_;
};

}  // namespace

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

conn::PacketConnPtr NewPacketConn(conn::PacketConnPtr pc, CipherPtr cipher) {
  return std::make_shared<crypto::PacketCodecConn>(std::move(pc),
                                                   std::make_shared<Codec>(std::move(cipher)));
}

}  // namespace tarsel::transport::shadowsocks::shadowstream

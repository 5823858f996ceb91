/*
 * Protects whole datagrams with a cipher chosen by name, working in place on the caller's buffer.
 * NewPacketCrypt derives a key from the pass phrase and builds one of two layouts: a random nonce
 * and CRC-32 in front of the payload, or AES-GCM with an IV in front and a tag behind. Seal
 * expects the payload already placed with room for these; Open returns a view of it in the same
 * buffer, or nothing when the check fails. Both peers need the same cipher, pass phrase and
 * constants.
 */
#include "transport/kcptun/packet_crypt.h"

#include <isa-l.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <cryptopp/aes.h>
#include <cryptopp/blowfish.h>
#include <cryptopp/cast.h>
#include <cryptopp/des.h>
#include <cryptopp/modes.h>
#include <cryptopp/tea.h>
#include <cryptopp/twofish.h>
#include <cstring>

namespace tarsel::transport::kcptun {

namespace {

// The peers' fixed values: the salt of the pass-phrase derivation, the IV of the CFB mode and
// the salt of the xor table.
constexpr char kKeySalt[] = "kcp-go";
// Ciphers with 8-byte blocks, such as Blowfish, use the first 8 bytes.
constexpr uint8_t kCfbIv[16] = {167, 115, 79,  156, 18,  172, 27,  1,
                                164, 21,  242, 193, 252, 120, 230, 107};
constexpr char kXorSalt[] = "sH3CIVoF#rWLtJo6";
constexpr size_t kNonceSize = 16;
constexpr size_t kCrcSize = 4;
constexpr size_t kCryptHeader = kNonceSize + kCrcSize;
// Longest datagram the peers send; the xor table covers it.
constexpr size_t kXorTableSize = 1500;

std::vector<uint8_t> Pbkdf2Sha1(std::span<const uint8_t> pass, std::string_view salt,
                                int iterations, size_t size) {
  std::vector<uint8_t> out(size);
  PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(pass.data()), static_cast<int>(pass.size()),
                         reinterpret_cast<const unsigned char*>(salt.data()),
                         static_cast<int>(salt.size()), iterations, static_cast<int>(size),
                         out.data());
  return out;
}

uint32_t Crc32(std::span<const uint8_t> b) {
  return crc32_gzip_refl(0, b.data(), static_cast<uint64_t>(b.size()));
}

void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t LE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Nonce and checksum in front, then the whole datagram goes through `Transform`.
class ChecksummedCrypt : public PacketCrypt {
 public:
  size_t HeaderSize() const override { return kCryptHeader; }
  // The packet must hold at least the 20 header bytes. The checksum covers the payload behind them
  // and is taken before Transform, because Open checks it after undoing Transform.
  void Seal(std::span<uint8_t> packet) const override {
    randombytes_buf(packet.data(), kNonceSize);
    PutLE32(packet.data() + kNonceSize, Crc32(packet.subspan(kCryptHeader)));
    Transform(packet, true);
  }
  std::optional<std::span<uint8_t>> Open(std::span<uint8_t> packet) const override {
    if (packet.size() < kCryptHeader) return std::nullopt;
    // This changes the buffer even when the checksum then fails, so a refused datagram cannot be
    // opened a second time.
    Transform(packet, false);
    std::span<uint8_t> payload = packet.subspan(kCryptHeader);
    if (LE32(packet.data() + kNonceSize) != Crc32(payload)) return std::nullopt;
    return payload;
  }

 protected:
  // Must keep the length. The flag matters to CFB alone; xor and Salsa20 undo themselves when
  // applied twice.
  virtual void Transform(std::span<uint8_t> packet, bool encrypt) const = 0;
};

// Still adds the 20-byte header and checks the CRC, unlike the name "null", which gives no
// PacketCrypt at all.
class NoneCrypt final : public ChecksummedCrypt {
  void Transform(std::span<uint8_t>, bool) const override {}
};

class XorCrypt final : public ChecksummedCrypt {
 public:
  explicit XorCrypt(std::span<const uint8_t> key)
      : table_(Pbkdf2Sha1(key, kXorSalt, 32, kXorTableSize)) {}

 private:
  void Transform(std::span<uint8_t> packet, bool) const override {
    const size_t n = std::min(packet.size(), table_.size());
    for (size_t i = 0; i < n; ++i)
      packet[i] ^= table_[i];
  }
  std::vector<uint8_t> table_;
};

class Salsa20Crypt final : public ChecksummedCrypt {
 public:
  explicit Salsa20Crypt(std::span<const uint8_t> key) { std::memcpy(key_, key.data(), 32); }
  ~Salsa20Crypt() override { sodium_memzero(key_, sizeof key_); }

 private:
  // The first 8 bytes of the random header are the nonce and stay unencrypted, since the receiver
  // needs them to begin. Encryption starts at byte 8 and covers the other 8 random bytes, the
  // checksum and the payload.
  void Transform(std::span<uint8_t> packet, bool) const override {
    uint8_t nonce[8];
    std::memcpy(nonce, packet.data(), 8);
    crypto_stream_salsa20_xor(packet.data() + 8, packet.data() + 8, packet.size() - 8, nonce, key_);
  }
  uint8_t key_[32];
};

// A block cipher in CFB mode from the fixed IV. The keyed cipher is shared; each call makes its
// own mode state, so one object serves all sessions at once.
template <class Cipher>
class CfbCrypt final : public ChecksummedCrypt {
 public:
  CfbCrypt(std::span<const uint8_t> key, int rounds = 0) {
    if (rounds) {
      cipher_.SetKeyWithRounds(key.data(), key.size(), rounds);
    } else {
      cipher_.SetKey(key.data(), key.size());
    }
  }

 private:
  // A new mode object restarts from the IV, so a lost or reordered datagram does not disturb the
  // next one.
  void Transform(std::span<uint8_t> packet, bool encrypt) const override {
    if (encrypt) {
      CryptoPP::CFB_Mode_ExternalCipher::Encryption mode(cipher_, kCfbIv);
      mode.ProcessData(packet.data(), packet.data(), packet.size());
    } else {
      CryptoPP::CFB_Mode_ExternalCipher::Decryption mode(cipher_, kCfbIv);
      mode.ProcessData(packet.data(), packet.data(), packet.size());
    }
  }
  // CFB runs the block cipher forward in both directions, so the encryption form also serves
  // decryption. It is mutable because the mode objects take it by non-const reference.
  mutable typename Cipher::Encryption cipher_;
};

class Aes128GcmCrypt final : public PacketCrypt {
 public:
  static constexpr size_t kIv = 12;
  static constexpr size_t kTag = 16;
  explicit Aes128GcmCrypt(std::span<const uint8_t> key) { std::memcpy(key_, key.data(), 16); }
  ~Aes128GcmCrypt() override { sodium_memzero(key_, sizeof key_); }
  size_t HeaderSize() const override { return kIv; }
  size_t TrailerSize() const override { return kTag; }
  void Seal(std::span<uint8_t> packet) const override {
    randombytes_buf(packet.data(), kIv);
    // The body is what lies between IV and tag: 1000 - 12 - 16 = 972 bytes of a 1000-byte packet.
    // Below 28 bytes the subtraction would wrap.
    std::span<uint8_t> body = packet.subspan(kIv, packet.size() - kIv - kTag);
    Run(packet.data(), body, packet.data() + packet.size() - kTag, true);
  }
  std::optional<std::span<uint8_t>> Open(std::span<uint8_t> packet) const override {
    if (packet.size() < kIv + kTag) return std::nullopt;
    std::span<uint8_t> body = packet.subspan(kIv, packet.size() - kIv - kTag);
    if (!Run(packet.data(), body, packet.data() + packet.size() - kTag, false)) {
      return std::nullopt;
    }
    return body;
  }

 private:
  // Encrypts or decrypts body in place. Once the context exists, a failure makes the ok chain skip
  // the later steps but still reach the line that frees it.
  bool Run(const uint8_t* iv, std::span<uint8_t> body, uint8_t* tag, bool seal) const {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return false;
    int n = 0;
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_gcm(), nullptr, key_, iv, seal ? 1 : 0) == 1;
    ok = ok && EVP_CipherUpdate(ctx, body.data(), &n, body.data(), static_cast<int>(body.size()));
    // Opening sets the expected tag before the final step, which compares it; sealing can read the
    // tag only after that step.
    if (ok && !seal) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTag, tag) == 1;
    ok = ok && EVP_CipherFinal_ex(ctx, body.data() + n, &n) == 1;
    if (ok && seal) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTag, tag) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
  }
  uint8_t key_[16];
};

}  // namespace

std::vector<uint8_t> DeriveKey(const std::string& pass) {
  return Pbkdf2Sha1({reinterpret_cast<const uint8_t*>(pass.data()), pass.size()}, kKeySalt, 4096,
                    32);
}

// crypt is also an output: an unknown name is replaced by "aes", so the caller sees the cipher in
// use. Names are case-sensitive. "null" returns before the key derivation and its 4096 iterations.
PacketCryptPtr NewPacketCrypt(std::string& crypt, const std::string& pass) {
  if (crypt == "null") return nullptr;
  const std::vector<uint8_t> k = DeriveKey(pass);
  const std::span<const uint8_t> key(k);
  if (crypt == "none") return std::make_shared<NoneCrypt>();
  if (crypt == "tea") return std::make_shared<CfbCrypt<CryptoPP::TEA>>(key.first(16), 8);
  if (crypt == "xtea") return std::make_shared<CfbCrypt<CryptoPP::XTEA>>(key.first(16));
  if (crypt == "xor") return std::make_shared<XorCrypt>(key);
  if (crypt == "3des") return std::make_shared<CfbCrypt<CryptoPP::DES_EDE3>>(key.first(24));
  if (crypt == "cast5") return std::make_shared<CfbCrypt<CryptoPP::CAST128>>(key.first(16));
  if (crypt == "salsa20") return std::make_shared<Salsa20Crypt>(key);
  if (crypt == "twofish") return std::make_shared<CfbCrypt<CryptoPP::Twofish>>(key);
  if (crypt == "aes-128") return std::make_shared<CfbCrypt<CryptoPP::AES>>(key.first(16));
  if (crypt == "aes-192") return std::make_shared<CfbCrypt<CryptoPP::AES>>(key.first(24));
  if (crypt == "blowfish") return std::make_shared<CfbCrypt<CryptoPP::Blowfish>>(key);
  if (crypt == "aes-128-gcm") return std::make_shared<Aes128GcmCrypt>(key.first(16));
  // The name "aes" itself also ends up here; the full 32-byte key makes it AES-256.
  crypt = "aes";
  return std::make_shared<CfbCrypt<CryptoPP::AES>>(key);
}

}  // namespace tarsel::transport::kcptun

/*
 * Derives QUIC packet keys and seals or opens packets with them. A secret is expanded into an AEAD
 * key, an IV and a header protection key, from which a PacketProtection is built. Sealing encrypts
 * the payload first and then masks the header with a sample of the ciphertext; opening unmasks
 * first, because the nonce needs the packet number, and then authenticates. Opening works in place
 * on the caller's buffer.
 */
#include "component/quic_wire/packet_protection.h"

#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <utility>

#include "component/quic_wire/packet_number.h"

namespace tarsel::component::quic_wire {

const Error ErrPacketTooShort = Error::New("QUIC packet too short");
const Error ErrPacketAuthentication = Error::New("QUIC packet authentication failed");

Hash SuiteHash(CipherSuite suite) {
  return suite == CipherSuite::kAes256GcmSha384 ? Hash::kSha384 : Hash::kSha256;
}

// This length serves both the AEAD key and the header protection key.
size_t SuiteKeyLength(CipherSuite suite) {
  return suite == CipherSuite::kAes128GcmSha256 ? 16 : 32;
}

namespace {

// With the prefix "quic", "key" becomes "quic key"; HkdfExpandLabel then puts "tls13 " in front.
std::string Label(const VersionConstants& version, const char* what) {
  return std::string(version.label_prefix) + " " + what;
}

}  // namespace

InitialSecrets DeriveInitialSecrets(const VersionConstants& version,
                                    std::span<const uint8_t> client_dcid) {
  // The input is the client's connection ID, which both ends know before any handshake secret
  // exists. The two labels carry no version prefix, so the salt is what separates versions here.
  const auto initial = HkdfExtract(Hash::kSha256, version.initial_salt, client_dcid);
  return {HkdfExpandLabel(Hash::kSha256, initial, "client in", 32),
          HkdfExpandLabel(Hash::kSha256, initial, "server in", 32)};
}

PacketKeyMaterial DerivePacketKeyMaterial(CipherSuite suite, const VersionConstants& version,
                                          std::span<const uint8_t> secret) {
  const Hash hash = SuiteHash(suite);
  const size_t key_length = SuiteKeyLength(suite);
  return {HkdfExpandLabel(hash, secret, Label(version, "key"), key_length),
          HkdfExpandLabel(hash, secret, Label(version, "iv"), 12),
          HkdfExpandLabel(hash, secret, Label(version, "hp"), key_length)};
}

// The result is a secret, not a key: it goes through DerivePacketKeyMaterial again. QUIC keeps the
// header protection key across key updates, so the key and IV are what change.
std::vector<uint8_t> NextKeyPhaseSecret(CipherSuite suite, const VersionConstants& version,
                                        std::span<const uint8_t> secret) {
  const Hash hash = SuiteHash(suite);
  return HkdfExpandLabel(hash, secret, Label(version, "ku"), HashLength(hash));
}

// Takes ownership of ctx, which the destructor frees.
HeaderProtection::HeaderProtection(CipherSuite suite, std::vector<uint8_t> key,
                                   evp_cipher_ctx_st* ctx)
    : suite_(suite), key_(std::move(key)), ctx_(ctx) {}

// The source is left with a null context so that it is freed once. A moved-from object can be
// destroyed or assigned to, but has no context for Mask.
HeaderProtection::HeaderProtection(HeaderProtection&& o) noexcept
    : suite_(o.suite_), key_(std::move(o.key_)), ctx_(std::exchange(o.ctx_, nullptr)) {}

HeaderProtection& HeaderProtection::operator=(HeaderProtection&& o) noexcept {
  // Without this test, self-assignment would free the context that is being kept.
  if (this != &o) {
    EVP_CIPHER_CTX_free(ctx_);
    suite_ = o.suite_;
    key_ = std::move(o.key_);
    ctx_ = std::exchange(o.ctx_, nullptr);
  }
  return *this;
}

HeaderProtection::~HeaderProtection() {
  EVP_CIPHER_CTX_free(ctx_);
}

Result<HeaderProtection> HeaderProtection::New(CipherSuite suite, std::span<const uint8_t> hp_key) {
  if (hp_key.size() != SuiteKeyLength(suite)) {
    return Error::New("QUIC header protection key of " + std::to_string(hp_key.size()) + " bytes");
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return Error::New("QUIC header protection: out of memory");
  // From here hp owns the context, so the error return below releases it too.
  HeaderProtection hp(suite, {hp_key.begin(), hp_key.end()}, ctx);
  // AES-ECB keeps its key schedule between packets; ChaCha20 is re-keyed per sample (the
  // sample is its counter and nonce).
  if (suite != CipherSuite::kChacha20Poly1305Sha256) {
    const EVP_CIPHER* cipher =
        suite == CipherSuite::kAes128GcmSha256 ? EVP_aes_128_ecb() : EVP_aes_256_ecb();
    if (EVP_EncryptInit_ex(ctx, cipher, nullptr, hp_key.data(), nullptr) <= 0 ||
        EVP_CIPHER_CTX_set_padding(ctx, 0) <= 0) {
      return Error::New("QUIC header protection: cipher setup failed");
    }
  }
  return hp;
}

std::array<uint8_t, 5> HeaderProtection::Mask(
    std::span<const uint8_t, kHeaderProtectionSampleLength> sample) {
  // Holds a whole AES block, of which five bytes are used: one for the first header byte and up to
  // four for the packet number.
  std::array<uint8_t, 16> block{};
  int n = 0;
  if (suite_ == CipherSuite::kChacha20Poly1305Sha256) {
    static const std::array<uint8_t, 5> kZeros{};
    // EVP_chacha20's 16-byte IV is the little-endian counter followed by the nonce, which is
    // exactly how the sample is laid out.
    EVP_EncryptInit_ex(ctx_, EVP_chacha20(), nullptr, key_.data(), sample.data());
    // Encrypting zeros gives the bare keystream, which is the mask.
    EVP_EncryptUpdate(ctx_, block.data(), &n, kZeros.data(), static_cast<int>(kZeros.size()));
  } else {
    EVP_EncryptUpdate(ctx_, block.data(), &n, sample.data(), static_cast<int>(sample.size()));
  }
  return {block[0], block[1], block[2], block[3], block[4]};
}

Result<PacketProtection> PacketProtection::New(CipherSuite suite, const PacketKeyMaterial& keys) {
  // Nonce copies the whole IV into a 12-byte array, so the length has to be settled here.
  if (keys.iv.size() != 12) return Error::New("QUIC packet IV must be 12 bytes");
  auto aead = suite == CipherSuite::kChacha20Poly1305Sha256
                  ? common::crypto::NewChacha20Poly1305(keys.key)
                  : common::crypto::NewAesGcm(keys.key);
  if (!aead) return aead.error();
  // The AES constructor is given the key but not the suite, so a key that suits the other AES size
  // has to be caught here.
  if (suite != CipherSuite::kChacha20Poly1305Sha256 && keys.key.size() != SuiteKeyLength(suite)) {
    return common::crypto::AesKeySizeError(keys.key.size());
  }
  auto hp = HeaderProtection::New(suite, keys.hp);
  if (!hp) return hp.error();
  return PacketProtection(std::move(*aead), keys.iv, std::move(*hp));
}

std::array<uint8_t, 12> PacketProtection::Nonce(uint64_t packet_number) const {
  std::array<uint8_t, 12> nonce{};
  std::copy(iv_.begin(), iv_.end(), nonce.begin());
  // XORs the number, big-endian, into the last eight bytes: 0x0102 changes nonce[10] by 01 and
  // nonce[11] by 02. Distinct numbers thus give distinct nonces under one key, which these AEADs
  // depend on.
  for (int i = 0; i < 8; ++i)
    nonce[4 + i] ^= static_cast<uint8_t>(packet_number >> (56 - 8 * i));
  return nonce;
}

namespace {

bool IsLongHeader(uint8_t first) {
  return first & 0x80;
}

// Long headers protect four bits of the first byte, short headers five (the key phase too).
uint8_t FirstByteMask(uint8_t first) {
  // The top bit lies outside both masks, so the header form reads the same before and after
  // masking and both ends choose the same mask.
  return IsLongHeader(first) ? 0x0f : 0x1f;
}

}  // namespace

std::vector<uint8_t> PacketProtection::Seal(std::span<const uint8_t> header, uint64_t packet_number,
                                            std::span<const uint8_t> payload) {
  // The header must end with the packet number already encoded, and the low two bits of its first
  // byte give the length minus one: 0x43 means four bytes, so the number starts four before the
  // end.
  const size_t pn_length = (header[0] & 3) + 1;
  const size_t pn_offset = header.size() - pn_length;
  std::vector<uint8_t> packet(header.size() + payload.size() + kAeadTagLength);
  std::copy(header.begin(), header.end(), packet.begin());
  const auto nonce = Nonce(packet_number);
  // The header is authenticated in its unmasked form, so this comes before the masking below,
  // which also needs the ciphertext for its sample.
  aead_->Seal(packet.data() + header.size(), nonce, payload, header);
  // The sample starts four bytes after the packet number begins, whatever its length. Too
  // short a payload is the caller's fault (it must pad); the sample then reads zeros.
  std::array<uint8_t, kHeaderProtectionSampleLength> sample{};
  // With a one-byte number the sample starts three bytes into the ciphertext, with a four-byte
  // number at its first byte.
  const size_t sample_offset = pn_offset + 4;
  for (size_t i = 0; i < sample.size() && sample_offset + i < packet.size(); ++i)
    sample[i] = packet[sample_offset + i];
  const auto mask = hp_.Mask(sample);
  packet[0] ^= mask[0] & FirstByteMask(packet[0]);
  for (size_t i = 0; i < pn_length; ++i)
    packet[pn_offset + i] ^= mask[1 + i];
  return packet;
}

Result<size_t> PacketProtection::RemoveHeaderProtection(std::span<uint8_t> packet,
                                                        size_t pn_offset) {
  // Assumes the longest number, as the real length is still masked. A packet refused here is left
  // unchanged.
  if (packet.size() < pn_offset + 4 + kHeaderProtectionSampleLength) return ErrPacketTooShort;
  const auto mask = hp_.Mask(std::span<const uint8_t, kHeaderProtectionSampleLength>(
      packet.data() + pn_offset + 4, kHeaderProtectionSampleLength));
  packet[0] ^= mask[0] & FirstByteMask(packet[0]);
  // Readable once the first byte is unmasked, since these two bits are protected as well.
  const size_t pn_length = (packet[0] & 3) + 1;
  for (size_t i = 0; i < pn_length; ++i)
    packet[pn_offset + i] ^= mask[1 + i];
  return pn_length;
}

// The header is unmasked in the buffer even when a later step fails, so a second call on the same
// bytes would mask it again instead of reading it.
Result<PacketProtection::Opened> PacketProtection::Open(std::span<uint8_t> packet, size_t pn_offset,
                                                        int64_t largest_pn) {
  auto pn_length = RemoveHeaderProtection(packet, pn_offset);
  if (!pn_length) return pn_length.error();
  uint64_t truncated = 0;
  for (size_t i = 0; i < *pn_length; ++i)
    truncated = (truncated << 8) | packet[pn_offset + i];
  Opened opened;
  // A number recovered wrongly, for instance from an outdated largest_pn, gives the wrong nonce
  // and shows up as an authentication failure.
  opened.packet_number = DecodePacketNumber(largest_pn, truncated, *pn_length);
  opened.header_length = pn_offset + *pn_length;
  if (packet.size() < opened.header_length + kAeadTagLength) return ErrPacketTooShort;
  const auto nonce = Nonce(opened.packet_number);
  auto header = packet.first(opened.header_length);
  auto sealed = packet.subspan(opened.header_length);
  // Decrypts over the ciphertext. A true result is an error, and the unmasked header is covered by
  // the check too.
  if (aead_->Open(sealed.data(), nonce, sealed, header)) return ErrPacketAuthentication;
  // A view into the caller's packet, valid as long as that buffer is.
  opened.payload = sealed.first(sealed.size() - kAeadTagLength);
  return opened;
}

}  // namespace tarsel::component::quic_wire

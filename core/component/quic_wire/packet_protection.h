#pragma once
// Packet protection: the keys of one direction at one encryption level, the AEAD that seals a
// packet's payload under a nonce made from its packet number, and the header protection that
// masks the first byte's low bits and the packet number with a mask drawn from a sample of the
// ciphertext.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/crypto/aead.h"
#include "common/errors/result.h"
#include "component/quic_wire/hkdf.h"
#include "component/quic_wire/version.h"

struct evp_cipher_ctx_st;

namespace tarsel::component::quic_wire {

enum class CipherSuite { kAes128GcmSha256, kAes256GcmSha384, kChacha20Poly1305Sha256 };

Hash SuiteHash(CipherSuite suite);
size_t SuiteKeyLength(CipherSuite suite);

inline constexpr size_t kAeadTagLength = 16;
inline constexpr size_t kHeaderProtectionSampleLength = 16;

struct InitialSecrets {
  std::vector<uint8_t> client;
  std::vector<uint8_t> server;
};

// The Initial secrets both sides derive from the Destination Connection ID of the client's
// first Initial packet.
InitialSecrets DeriveInitialSecrets(const VersionConstants& version,
                                    std::span<const uint8_t> client_dcid);

struct PacketKeyMaterial {
  std::vector<uint8_t> key;
  std::vector<uint8_t> iv;
  std::vector<uint8_t> hp;
};

PacketKeyMaterial DerivePacketKeyMaterial(CipherSuite suite, const VersionConstants& version,
                                          std::span<const uint8_t> secret);

// The secret of the next key phase. The header protection key does not change on an update.
std::vector<uint8_t> NextKeyPhaseSecret(CipherSuite suite, const VersionConstants& version,
                                        std::span<const uint8_t> secret);

// The five mask bytes for one packet: AES-ECB of the sample, or ChaCha20 keyed with the sample
// as counter and nonce.
class HeaderProtection {
 public:
  static Result<HeaderProtection> New(CipherSuite suite, std::span<const uint8_t> hp_key);
  HeaderProtection(HeaderProtection&&) noexcept;
  HeaderProtection& operator=(HeaderProtection&&) noexcept;
  ~HeaderProtection();

  std::array<uint8_t, 5> Mask(std::span<const uint8_t, kHeaderProtectionSampleLength> sample);

 private:
  HeaderProtection(CipherSuite suite, std::vector<uint8_t> key, evp_cipher_ctx_st* ctx);

  CipherSuite suite_;
  std::vector<uint8_t> key_;
  evp_cipher_ctx_st* ctx_;
};

// Everything needed to seal or open the packets of one direction at one level.
class PacketProtection {
 public:
  static Result<PacketProtection> New(CipherSuite suite, const PacketKeyMaterial& keys);

  // Seals a packet. `header` is the complete header with the packet number written in clear in
  // its last `pn_length` bytes (pn_length also in the first byte's two low bits) and, for a
  // long header, a Length field that already counts the payload and the tag. Returns header,
  // ciphertext and tag with the header protection applied.
  std::vector<uint8_t> Seal(std::span<const uint8_t> header, uint64_t packet_number,
                            std::span<const uint8_t> payload);

  struct Opened {
    uint64_t packet_number = 0;
    size_t header_length = 0;  // header bytes including the packet number
    std::span<uint8_t> payload;
  };
  // Opens one packet in place. `packet` spans exactly this packet (a long header's Length ends
  // it), `pn_offset` is where its packet number starts, `largest_pn` the largest number
  // received in this space (-1 for none). Fails with "QUIC packet too short" when no sample
  // fits and "QUIC packet authentication failed" when the tag is wrong; the header bytes are
  // left unmasked either way.
  Result<Opened> Open(std::span<uint8_t> packet, size_t pn_offset, int64_t largest_pn);

  // Removes header protection alone; returns the packet-number length.
  Result<size_t> RemoveHeaderProtection(std::span<uint8_t> packet, size_t pn_offset);

 private:
  PacketProtection(common::crypto::AeadPtr aead, std::vector<uint8_t> iv, HeaderProtection hp)
      : aead_(std::move(aead)), iv_(std::move(iv)), hp_(std::move(hp)) {}
  std::array<uint8_t, 12> Nonce(uint64_t packet_number) const;

  common::crypto::AeadPtr aead_;
  std::vector<uint8_t> iv_;
  HeaderProtection hp_;
};

extern const Error ErrPacketTooShort;        // "QUIC packet too short"
extern const Error ErrPacketAuthentication;  // "QUIC packet authentication failed"

}  // namespace tarsel::component::quic_wire

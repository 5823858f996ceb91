#pragma once
// PacketCrypt: the protection of every KCP datagram, by the "crypt" setting.
//
// The block ciphers (all but "aes-128-gcm") put a 16-byte random nonce and a CRC-32 of the
// rest in front of the packet and encrypt the whole datagram in CFB mode from a fixed IV (the
// random nonce makes the stream differ per packet); salsa20 takes the nonce's first 8 bytes as
// its nonce. "aes-128-gcm" seals the packet with a 12-byte random nonce in front and the tag
// behind.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarsel::transport::kcptun {

class PacketCrypt {
 public:
  virtual ~PacketCrypt() = default;
  // Bytes reserved in front of the payload, and after it.
  virtual size_t HeaderSize() const = 0;
  virtual size_t TrailerSize() const { return 0; }
  // `packet` is header room, payload and trailer room; protects it in place.
  virtual void Seal(std::span<uint8_t> packet) const = 0;
  // The payload of a received packet (decrypted in place), or nothing when it fails its check.
  virtual std::optional<std::span<uint8_t>> Open(std::span<uint8_t> packet) const = 0;
};

using PacketCryptPtr = std::shared_ptr<const PacketCrypt>;

// The 32-byte key both ends derive from the pass phrase.
std::vector<uint8_t> DeriveKey(const std::string& pass);

// The cipher named by `crypt` keyed from `pass`; null for "null" (no protection at all). Any
// name not known is AES with the whole key, and `crypt` is set to "aes".
PacketCryptPtr NewPacketCrypt(std::string& crypt, const std::string& pass);

}  // namespace tarsel::transport::kcptun

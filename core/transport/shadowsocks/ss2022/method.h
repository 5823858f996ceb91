#pragma once
// Method: one of the Shadowsocks 2022 methods with its keys. The password holds one or more
// keys in standard base64 joined by ":", each exactly as long as the method's key. With several
// keys a client names each next key to the holder of the one before it (identity headers);
// the last key is the user's and seals the session.
//
// Session keys come from BLAKE3 key derivation over the key and a salt (streams) or a session
// id (datagrams); every header carries a timestamp that must be within 30 seconds of this
// side's clock.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/crypto/aead.h"
#include "common/errors/result.h"

namespace tarsel::transport::shadowsocks::ss2022 {

using common::crypto::AeadPtr;

// Seconds since the Unix epoch. The system clock unless a caller (a test) gives another.
using Clock = std::function<int64_t()>;
int64_t SystemClock();

// Headers whose timestamp is further than this from the clock are refused.
inline constexpr int64_t kMaxTimeSkew = 30;
// Identity headers and the first 16 bytes of a key's hash that name it.
inline constexpr size_t kIdentitySize = 16;

using KeyHash = std::array<uint8_t, kIdentitySize>;

class AesBlock;

class Method {
 public:
  // Whether the name is a 2022 method (provided by this build or not).
  static bool IsMethod(std::string_view name);
  // "unknown method: <name>" for a method this build lacks (8-round ChaCha);
  // "bad key: ..." texts for keys that do not decode or have the wrong size; several keys with
  // the ChaCha method, which has no identity headers, fail too.
  static Result<std::shared_ptr<const Method>> New(std::string_view name, std::string_view password,
                                                   Clock clock = SystemClock);

  const std::string& Name() const { return name_; }
  // Key, salt and (for the AES methods) identity subkey size.
  size_t KeySize() const { return key_size_; }
  // All keys in the order given; the last is the user's.
  const std::vector<std::vector<uint8_t>>& Keys() const { return keys_; }
  const std::vector<uint8_t>& UserKey() const { return keys_.back(); }
  bool IsChacha() const { return chacha_; }
  int64_t Now() const { return clock_(); }
  bool TimeInWindow(uint64_t timestamp) const;

  // The stream AEAD of one direction: key derived from key ‖ salt.
  Result<AeadPtr> SessionAead(std::span<const uint8_t> key, std::span<const uint8_t> salt) const;
  // The block cipher that seals the identity header naming the key after `key` in a stream
  // whose salt is `salt`.
  Result<AesBlock> StreamIdentityBlock(std::span<const uint8_t> key,
                                       std::span<const uint8_t> salt) const;
  // The identity headers a client sends after its stream salt, one per key but the last.
  Result<std::vector<uint8_t>> StreamIdentityHeaders(std::span<const uint8_t> salt) const;
  // The datagram body AEAD for a session (AES methods): key derived from key ‖ session id.
  Result<AeadPtr> PacketAead(std::span<const uint8_t> key, uint64_t session_id) const;
  // The datagram AEAD of the ChaCha method (XChaCha20-Poly1305 under the key itself).
  Result<AeadPtr> ChachaPacketAead(std::span<const uint8_t> key) const;

  // Use New.
  Method(std::string name, size_t key_size, bool chacha,
         Result<AeadPtr> (*make)(std::span<const uint8_t>), std::vector<std::vector<uint8_t>> keys,
         Clock clock)
      : name_(std::move(name)),
        key_size_(key_size),
        chacha_(chacha),
        make_(make),
        keys_(std::move(keys)),
        clock_(std::move(clock)) {}

 private:
  std::string name_;
  size_t key_size_;
  bool chacha_;
  Result<AeadPtr> (*make_)(std::span<const uint8_t>);
  std::vector<std::vector<uint8_t>> keys_;
  Clock clock_;
};

using MethodPtr = std::shared_ptr<const Method>;

// The first 16 bytes of BLAKE3 of a key: how an identity header names it.
KeyHash HashKey(std::span<const uint8_t> key);

// One AES block under a 16 or 32-byte key, as the identity and datagram headers use it.
class AesBlock {
 public:
  static Result<AesBlock> New(std::span<const uint8_t> key);
  AesBlock(AesBlock&&) noexcept;
  AesBlock& operator=(AesBlock&&) noexcept;
  ~AesBlock();
  void Encrypt(std::span<const uint8_t, 16> in, std::span<uint8_t, 16> out) const;
  void Decrypt(std::span<const uint8_t, 16> in, std::span<uint8_t, 16> out) const;

 private:
  AesBlock() = default;
  struct Keys;
  std::unique_ptr<Keys> keys_;
};

}  // namespace tarsel::transport::shadowsocks::ss2022

#pragma once
// TLS records: finding whole records in a byte stream and protecting them with a TLS 1.3
// traffic key (RFC 8446 section 5).
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "common/errors/result.h"
#include "component/tls/handshake/cipher_suite.h"
#include "component/tls/handshake/tls12.h"

namespace tarsel::component::tls::engine {

using handshake::Bytes;

namespace content {
inline constexpr uint8_t kChangeCipherSpec = 20;
inline constexpr uint8_t kAlert = 21;
inline constexpr uint8_t kHandshake = 22;
inline constexpr uint8_t kApplicationData = 23;
}  // namespace content

inline constexpr size_t kRecordHeader = 5;
inline constexpr size_t kMaxPlaintext = 1 << 14;
// The largest protected record body TLS 1.3 allows.
inline constexpr size_t kMaxCiphertext = kMaxPlaintext + 256;

// The size of the first record in `data` (header included), or nullopt while incomplete; an
// error for a record longer than any peer may send.
Result<std::optional<size_t>> RecordSize(std::span<const uint8_t> data);

// One direction's protection. Without a key records go out and come in as plaintext.
class RecordProtection {
 public:
  // TLS 1.3: the key and IV of `secret`, sequence number 0.
  void Install(const handshake::CipherSuite& suite, std::span<const uint8_t> secret);
  // TLS 1.2: keys from the key block (AES-GCM with explicit nonces, ChaCha20-Poly1305, or
  // AES-CBC with HMAC, MAC then encrypt).
  void Install12(const handshake::Keys12& keys);
  bool Active() const { return aead_ != nullptr || cbc_; }

  // Appends one record of `type` carrying `fragment` (at most kMaxPlaintext bytes).
  void Seal(uint8_t type, uint16_t version, std::span<const uint8_t> fragment, Bytes& out);
  // Appends `data` as records of `type` of kMaxPlaintext bytes each (the last one shorter; one
  // empty record for no data). Room for all of them is reserved first: growing `out` record by
  // record would copy it each time it doubles and, past a write's usual size, leave it larger
  // than a connection keeps.
  void SealRecords(uint8_t type, uint16_t version, std::span<const uint8_t> data, Bytes& out);

  struct Opened {
    uint8_t type;
    std::span<const uint8_t> fragment;  // inside the record given, or at `out`
  };
  // Opens one whole record in place, or into `out` when given, which has room for the record's
  // body (the fragment is never longer): the decryption is then also the copy out of the
  // record. The record may be left changed either way.
  Result<Opened> Open(std::span<uint8_t> record, uint8_t* out = nullptr);

 private:
  using Nonce12 = std::array<uint8_t, 12>;
  Nonce12 Nonce() const;
  // The TLS 1.2 additional data (and the CBC MAC's prefix): sequence, type, version, length.
  Bytes Additional12(uint8_t type, uint16_t version, size_t length) const;
  void Seal12(uint8_t type, uint16_t version, std::span<const uint8_t> fragment, Bytes& out);
  Result<Opened> Open12(std::span<uint8_t> record, uint8_t* out);
  void SealCbc(uint8_t type, uint16_t version, std::span<const uint8_t> fragment, Bytes& out);
  Result<Opened> OpenCbc(std::span<uint8_t> record, uint8_t* out);

  common::crypto::AeadPtr aead_;
  Bytes iv_;
  uint64_t sequence_ = 0;
  // TLS 1.2
  bool tls12_ = false;
  bool explicit_nonce_ = false;  // AES-GCM
  bool cbc_ = false;
  Bytes cbc_key_;
  Bytes mac_key_;
  const EVP_MD* mac_ = nullptr;
};

// Errors a peer's broken record gives; the alert that goes with each is the caller's.
extern const Error kBadRecordMac;
extern const Error kRecordOverflow;

}  // namespace tarsel::component::tls::engine

#pragma once
// Control-channel protections keyed by a pre-shared static key: tls-auth (HMAC only),
// tls-crypt (AES-256-CTR and HMAC-SHA256) and tls-crypt-v2 (tls-crypt under a per-client key
// whose wrapped form rides on the client's first hard reset).
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/errors/result.h"
#include "transport/openvpn/control_packet.h"
#include "transport/openvpn/hmac.h"

namespace tarsel::transport::openvpn {

inline constexpr size_t kStaticKeySize = 256;
inline constexpr size_t kTLSCryptTagSize = 32;
// Header, packet id, time and tag in front of a tls-crypt body.
inline constexpr size_t kTLSCryptOverhead = kControlHeaderSize + 8 + kTLSCryptTagSize;

class TLSAuth final : public ControlCryptor {
 public:
  // keyDirection "", "0" or "1"; auth the configured digest name, normalised here.
  static Result<TLSAuth> New(Bytes key, std::string_view key_direction, std::string_view auth);

  Result<std::vector<uint8_t>> Wrap(Bytes header, uint32_t packet_id, uint32_t time,
                                    Bytes plain) const override;
  Result<Unwrapped> Unwrap(Bytes packet) const override;
  size_t TagSize() const { return digest_.size; }

 private:
  Digest digest_;
  std::vector<uint8_t> encrypt_hmac_key_;
  std::vector<uint8_t> decrypt_hmac_key_;
};

class TLSCrypt : public ControlCryptor {
 public:
  // client true: the client's direction (send with key 1, receive with key 0).
  static Result<TLSCrypt> New(Bytes key, bool client);

  Result<std::vector<uint8_t>> Wrap(Bytes header, uint32_t packet_id, uint32_t time,
                                    Bytes plain) const override;
  Result<Unwrapped> Unwrap(Bytes packet) const override;

 protected:
  TLSCrypt() = default;

 private:
  std::vector<uint8_t> encrypt_cipher_key_, encrypt_hmac_key_;
  std::vector<uint8_t> decrypt_cipher_key_, decrypt_hmac_key_;
};

class TLSCryptV2 final : public TLSCrypt {
 public:
  static Result<TLSCryptV2> New(Bytes client_key, Bytes wrapped_key);
  // A copy of the opaque wrapped client key.
  std::vector<uint8_t> WrappedClientKey() const { return wrapped_client_key_; }

 private:
  explicit TLSCryptV2(TLSCrypt base) : TLSCrypt(std::move(base)) {}
  std::vector<uint8_t> wrapped_client_key_;
};

struct TLSCryptV2ClientKey {
  std::vector<uint8_t> client_key;  // 256 bytes
  std::vector<uint8_t> wrapped_key;
};
// From the text of a tls-crypt-v2 client key file (its first PEM block).
Result<TLSCryptV2ClientKey> DecodeTLSCryptV2ClientKey(std::string_view text);

// AES-256 in counter mode; in and out may be the same.
Error AesCtr256(Bytes key, Bytes iv, Bytes in, uint8_t* out);

}  // namespace tarsel::transport::openvpn

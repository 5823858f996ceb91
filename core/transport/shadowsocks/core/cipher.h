#pragma once
// PickCipher: the Shadowsocks cipher for a configured name and password. The names are looked
// up case-insensitively in two registries (AEAD and stream ciphers, with the AEAD aliases);
// "dummy" passes connections through unchanged.
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"
#include "transport/shadowsocks/shadowaead/cipher.h"
#include "transport/shadowsocks/shadowaead/salt_filter.h"
#include "transport/shadowsocks/shadowstream/cipher.h"

namespace tarsel::transport::shadowsocks::core {

namespace conn = common::net::conn;

// A name in neither registry.
extern const Error kCipherNotSupported;

class Cipher {
 public:
  virtual ~Cipher() = default;
  virtual conn::ConnPtr StreamConn(conn::ConnPtr c) const = 0;
  // A server's stream: an AEAD cipher records each client salt in `accepted_salts` and
  // refuses a request whose salt is there already (a replay). The other ciphers have no
  // authenticated salt to record.
  virtual conn::ConnPtr ServerStreamConn(
      conn::ConnPtr c, const std::shared_ptr<shadowaead::SaltFilter>& accepted_salts) const {
    (void)accepted_salts;
    return StreamConn(std::move(c));
  }
  virtual conn::PacketConnPtr PacketConn(conn::PacketConnPtr c) const = 0;
};

using CipherPtr = std::shared_ptr<const Cipher>;

// A registry cipher with its key.
template <class Inner>
class KeyedCipher : public Cipher {
 public:
  KeyedCipher(std::shared_ptr<const Inner> cipher, std::vector<uint8_t> key)
      : cipher_(std::move(cipher)), key_(std::move(key)) {}
  const std::vector<uint8_t>& Key() const { return key_; }

 protected:
  std::shared_ptr<const Inner> cipher_;
  std::vector<uint8_t> key_;
};

class AeadCipher final : public KeyedCipher<shadowaead::Cipher> {
 public:
  using KeyedCipher::KeyedCipher;
  const shadowaead::Cipher& Aead() const { return *cipher_; }
  conn::ConnPtr StreamConn(conn::ConnPtr c) const override;
  conn::ConnPtr ServerStreamConn(
      conn::ConnPtr c,
      const std::shared_ptr<shadowaead::SaltFilter>& accepted_salts) const override;
  conn::PacketConnPtr PacketConn(conn::PacketConnPtr c) const override;
};

class StreamCipher final : public KeyedCipher<shadowstream::Cipher> {
 public:
  using KeyedCipher::KeyedCipher;
  const shadowstream::Cipher& Stream() const { return *cipher_; }
  conn::ConnPtr StreamConn(conn::ConnPtr c) const override;
  conn::PacketConnPtr PacketConn(conn::PacketConnPtr c) const override;
};

// A non-empty key is used as given (it must have the registry's size); an empty key is derived
// from the password with Kdf.
Result<CipherPtr> PickCipher(std::string_view name, std::span<const uint8_t> key,
                             std::string_view password);

}  // namespace tarsel::transport::shadowsocks::core

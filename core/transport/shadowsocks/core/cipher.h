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

class AeadCipher final : public Cipher {
 public:
  AeadCipher(shadowaead::CipherPtr cipher, std::vector<uint8_t> key)
      : cipher_(std::move(cipher)), key_(std::move(key)) {}
  const shadowaead::Cipher& Aead() const { return *cipher_; }
  const std::vector<uint8_t>& Key() const { return key_; }
  conn::ConnPtr StreamConn(conn::ConnPtr c) const override;
  conn::ConnPtr ServerStreamConn(
      conn::ConnPtr c,
      const std::shared_ptr<shadowaead::SaltFilter>& accepted_salts) const override;
  conn::PacketConnPtr PacketConn(conn::PacketConnPtr c) const override;

 private:
  shadowaead::CipherPtr cipher_;
  std::vector<uint8_t> key_;
};

class StreamCipher final : public Cipher {
 public:
  StreamCipher(shadowstream::CipherPtr cipher, std::vector<uint8_t> key)
      : cipher_(std::move(cipher)), key_(std::move(key)) {}
  const shadowstream::Cipher& Stream() const { return *cipher_; }
  const std::vector<uint8_t>& Key() const { return key_; }
  conn::ConnPtr StreamConn(conn::ConnPtr c) const override;
  conn::PacketConnPtr PacketConn(conn::PacketConnPtr c) const override;

 private:
  shadowstream::CipherPtr cipher_;
  std::vector<uint8_t> key_;
};

// A non-empty key is used as given (it must have the registry's size); an empty key is derived
// from the password with Kdf.
Result<CipherPtr> PickCipher(std::string_view name, std::span<const uint8_t> key,
                             std::string_view password);

}  // namespace tarsel::transport::shadowsocks::core

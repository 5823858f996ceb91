#include "transport/shadowsocks/core/cipher.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <string>

#include "transport/shadowsocks/core/kdf.h"
#include "transport/shadowsocks/shadowaead/conn.h"
#include "transport/shadowsocks/shadowaead/packet.h"
#include "transport/shadowsocks/shadowstream/conn.h"
#include "transport/shadowsocks/shadowstream/packet.h"

namespace tarsel::transport::shadowsocks::core {

const Error kCipherNotSupported = Error::New("cipher not supported");

namespace {

template <class Ptr>
struct Entry {
  size_t key_size;
  Result<Ptr> (*make)(std::span<const uint8_t>);
};

// Filled before main and only read afterwards.
const std::map<std::string, Entry<shadowaead::CipherPtr>, std::less<>> kAeadCiphers = {
    {"AEAD_AES_128_GCM", {16, shadowaead::AESGCM}},
    {"AEAD_AES_192_GCM", {24, shadowaead::AESGCM}},
    {"AEAD_AES_256_GCM", {32, shadowaead::AESGCM}},
    {"AEAD_CHACHA20_POLY1305", {32, shadowaead::Chacha20Poly1305}},
    {"AEAD_XCHACHA20_POLY1305", {32, shadowaead::XChacha20Poly1305}},
    {"AEAD_CHACHA8_POLY1305", {32, shadowaead::Chacha8Poly1305}},
    {"AEAD_XCHACHA8_POLY1305", {32, shadowaead::XChacha8Poly1305}},
    {"AEAD_AES_128_CCM", {16, shadowaead::AESCCM}},
    {"AEAD_AES_192_CCM", {24, shadowaead::AESCCM}},
    {"AEAD_AES_256_CCM", {32, shadowaead::AESCCM}},
    // Registered under their method names only (no AEAD_ form exists for them).
    {"AES-128-GCM-SIV", {16, shadowaead::AESGCMSIV}},
    {"AES-256-GCM-SIV", {32, shadowaead::AESGCMSIV}},
    {"AEGIS-128L", {16, shadowaead::AEGIS128L}},
    {"AEGIS-256", {32, shadowaead::AEGIS256}},
    {"DEOXYS-II-256-128", {32, shadowaead::DeoxysII256}},
    {"ASCON128", {16, shadowaead::Ascon128}},
    {"ASCON128A", {16, shadowaead::Ascon128a}},
    {"LEA-128-GCM", {16, shadowaead::LeaGcm}},
    {"LEA-192-GCM", {24, shadowaead::LeaGcm}},
    {"LEA-256-GCM", {32, shadowaead::LeaGcm}},
};

const std::map<std::string, std::string, std::less<>> kAeadAliases = {
    {"AES-128-GCM", "AEAD_AES_128_GCM"},
    {"AES-192-GCM", "AEAD_AES_192_GCM"},
    {"AES-256-GCM", "AEAD_AES_256_GCM"},
    {"AES-128-CCM", "AEAD_AES_128_CCM"},
    {"AES-192-CCM", "AEAD_AES_192_CCM"},
    {"AES-256-CCM", "AEAD_AES_256_CCM"},
    {"CHACHA20-IETF-POLY1305", "AEAD_CHACHA20_POLY1305"},
    {"XCHACHA20-IETF-POLY1305", "AEAD_XCHACHA20_POLY1305"},
    {"CHACHA8-IETF-POLY1305", "AEAD_CHACHA8_POLY1305"},
    {"XCHACHA8-IETF-POLY1305", "AEAD_XCHACHA8_POLY1305"},
};

const std::map<std::string, Entry<shadowstream::CipherPtr>, std::less<>> kStreamCiphers = {
    {"RC4-MD5", {16, shadowstream::RC4MD5}},
    {"AES-128-CTR", {16, shadowstream::AESCTR}},
    {"AES-192-CTR", {24, shadowstream::AESCTR}},
    {"AES-256-CTR", {32, shadowstream::AESCTR}},
    {"AES-128-CFB", {16, shadowstream::AESCFB}},
    {"AES-192-CFB", {24, shadowstream::AESCFB}},
    {"AES-256-CFB", {32, shadowstream::AESCFB}},
    {"CHACHA20", {32, shadowstream::ChaCha20}},
    {"CHACHA20-IETF", {32, shadowstream::Chacha20IETF}},
    {"XCHACHA20", {32, shadowstream::Xchacha20}},
};

class Dummy final : public Cipher {
 public:
  conn::ConnPtr StreamConn(conn::ConnPtr c) const override { return c; }
  conn::PacketConnPtr PacketConn(conn::PacketConnPtr c) const override { return c; }
};

template <class Ptr>
Result<std::pair<Ptr, std::vector<uint8_t>>> Build(const Entry<Ptr>& e,
                                                   std::span<const uint8_t> key,
                                                   std::string_view password) {
  std::vector<uint8_t> k =
      key.empty() ? Kdf(password, e.key_size) : std::vector<uint8_t>(key.begin(), key.end());
  if (k.size() != e.key_size) return crypto::KeySizeError(e.key_size);
  auto c = e.make(k);
  if (!c) return c.error();
  return std::make_pair(std::move(*c), std::move(k));
}

}  // namespace

conn::ConnPtr AeadCipher::StreamConn(conn::ConnPtr c) const {
  return shadowaead::NewConn(std::move(c), cipher_);
}
conn::ConnPtr AeadCipher::ServerStreamConn(
    conn::ConnPtr c, const std::shared_ptr<shadowaead::SaltFilter>& accepted_salts) const {
  return shadowaead::NewConn(std::move(c), cipher_, accepted_salts);
}
conn::PacketConnPtr AeadCipher::PacketConn(conn::PacketConnPtr c) const {
  return shadowaead::NewPacketConn(std::move(c), cipher_);
}
conn::ConnPtr StreamCipher::StreamConn(conn::ConnPtr c) const {
  return shadowstream::NewConn(std::move(c), cipher_);
}
conn::PacketConnPtr StreamCipher::PacketConn(conn::PacketConnPtr c) const {
  return shadowstream::NewPacketConn(std::move(c), cipher_);
}

Result<CipherPtr> PickCipher(std::string_view name, std::span<const uint8_t> key,
                             std::string_view password) {
  std::string upper(name);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
  if (upper == "DUMMY") return CipherPtr(std::make_shared<Dummy>());
  if (auto alias = kAeadAliases.find(upper); alias != kAeadAliases.end()) upper = alias->second;

  if (auto a = kAeadCiphers.find(upper); a != kAeadCiphers.end()) {
    auto built = Build(a->second, key, password);
    if (!built) return built.error();
    return CipherPtr(
        std::make_shared<AeadCipher>(std::move(built->first), std::move(built->second)));
  }
  if (auto s = kStreamCiphers.find(upper); s != kStreamCiphers.end()) {
    auto built = Build(s->second, key, password);
    if (!built) return built.error();
    return CipherPtr(
        std::make_shared<StreamCipher>(std::move(built->first), std::move(built->second)));
  }
  return kCipherNotSupported;
}

}  // namespace tarsel::transport::shadowsocks::core

/*
 * Turns a method name and a password into a Method, and derives from its keys the ciphers that
 * streams and datagrams use. New looks the name up in a fixed table and checks the keys against
 * it; the resulting object is handed out as const. The derivation methods mix a key with a salt or
 * session id, so that one long-lived key yields a different cipher per stream or session. AesBlock
 * wraps OpenSSL for the single blocks that carry headers.
 */
#include "transport/shadowsocks/ss2022/method.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include "common/crypto/blake3.h"
#include "common/utils/base64.h"

namespace tarsel::transport::shadowsocks::ss2022 {

namespace {

// Different contexts keep the two subkeys apart even for the same key and salt. Both ends must use
// the same text, or nothing the peer sends will open.
constexpr std::string_view kSessionContext = "shadowsocks 2022 session subkey";
constexpr std::string_view kIdentityContext = "shadowsocks 2022 identity subkey";

// The first `size` bytes: a key derived from `key` and `salt` for one use (`context`).
std::array<uint8_t, 32> DeriveSubkey(std::string_view context, std::span<const uint8_t> key,
                                     std::span<const uint8_t> salt, size_t size) {
  // Key first, then salt: the order is part of the derivation and has to match the peer's.
  std::vector<uint8_t> material(key.begin(), key.end());
  material.insert(material.end(), salt.begin(), salt.end());
  std::array<uint8_t, 32> subkey{};
  // Only the first size bytes are filled and the rest stay zero, so callers must cut the array to
  // the key size before using it.
  common::crypto::Blake3::DeriveKey(context, material, std::span(subkey).first(size));
  return subkey;
}

// chacha selects the datagram layout and rules out key lists; make builds the AEAD from a derived
// subkey.
struct Entry {
  std::string_view name;
  size_t key_size;
  bool chacha;
  Result<AeadPtr> (*make)(std::span<const uint8_t>);
};

constexpr Entry kEntries[] = {
    {"2022-blake3-aes-128-gcm", 16, false, common::crypto::NewAesGcm},
    {"2022-blake3-aes-256-gcm", 32, false, common::crypto::NewAesGcm},
    {"2022-blake3-aes-128-ccm", 16, false, common::crypto::NewAesCcm},
    {"2022-blake3-aes-256-ccm", 32, false, common::crypto::NewAesCcm},
    {"2022-blake3-chacha20-poly1305", 32, true, common::crypto::NewChacha20Poly1305},
    {"2022-blake3-chacha8-poly1305", 32, true, common::crypto::NewChacha8Poly1305},
};

const Entry* Find(std::string_view name) {
  for (const Entry& e : kEntries) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

}  // namespace

int64_t SystemClock() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool Method::IsMethod(std::string_view name) {
  return Find(name) != nullptr;
}

Result<MethodPtr> Method::New(std::string_view name, std::string_view password, Clock clock) {
  const Entry* e = Find(name);
  if (e == nullptr) return Errorf("unknown method: %s", name);
  std::vector<std::vector<uint8_t>> keys;
  size_t start = 0;
  for (;;) {
    const size_t colon = password.find(':', start);
    // For the last key colon is npos, and the oversized count makes substr run to the end. "A:B"
    // gives "A", then "B" from position 2. A trailing ":" leaves an empty text, which fails as a
    // bad key.
    const std::string_view text = password.substr(start, colon - start);
    auto key = common::utils::DecodeStdBase64(text);
    if (!key) return Errorf("bad key: %s", key.error());
    if (key->size() != e->key_size)
      return Errorf("bad key: %s needs keys of %d bytes, got %d", name, e->key_size, key->size());
    keys.push_back(std::move(*key));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (e->chacha && keys.size() > 1) return Errorf("bad key: %s takes one key, not a list", name);
  return std::shared_ptr<const Method>(std::make_shared<Method>(
      std::string(name), e->key_size, e->chacha, e->make, std::move(keys), std::move(clock)));
}

bool Method::TimeInWindow(uint64_t timestamp) const {
  const int64_t diff = clock_() - static_cast<int64_t>(timestamp);
  // Both limits are included: a timestamp 30 seconds ahead gives -30 and passes, 31 ahead does
  // not.
  return diff <= kMaxTimeSkew && diff >= -kMaxTimeSkew;
}

Result<AeadPtr> Method::SessionAead(std::span<const uint8_t> key,
                                    std::span<const uint8_t> salt) const {
  const auto subkey = DeriveSubkey(kSessionContext, key, salt, key_size_);
  return make_(std::span(subkey).first(key_size_));
}

Result<AesBlock> Method::StreamIdentityBlock(std::span<const uint8_t> key,
                                             std::span<const uint8_t> salt) const {
  const auto subkey = DeriveSubkey(kIdentityContext, key, salt, key_size_);
  return AesBlock::New(std::span(subkey).first(key_size_));
}

Result<std::vector<uint8_t>> Method::StreamIdentityHeaders(std::span<const uint8_t> salt) const {
  std::vector<uint8_t> out;
  // Written as i + 1 so that a single key gives no rounds. Keys A, B, C give two headers, 32
  // bytes: the hash of B under A's subkey, then the hash of C under B's. The salt in the subkey
  // makes them differ between streams.
  for (size_t i = 0; i + 1 < keys_.size(); ++i) {
    auto block = StreamIdentityBlock(keys_[i], salt);
    if (!block) return block.error();
    const KeyHash next = HashKey(keys_[i + 1]);
    std::array<uint8_t, kIdentitySize> header{};
    block->Encrypt(next, header);
    out.insert(out.end(), header.begin(), header.end());
  }
  return out;
}

Result<AeadPtr> Method::PacketAead(std::span<const uint8_t> key, uint64_t session_id) const {
  std::array<uint8_t, 8> id{};
  // Most significant byte first, the order in which the id stands in the packet header, so both
  // ends derive from the same bytes.
  for (size_t i = 0; i < 8; ++i)
    id[i] = static_cast<uint8_t>(session_id >> (56 - 8 * i));
  return SessionAead(key, id);
}

Result<AeadPtr> Method::ChachaPacketAead(std::span<const uint8_t> key) const {
  // No subkey is derived here and make_ is not used: sessions share this key, and packets are kept
  // apart by their random 24-byte nonces.
  return common::crypto::NewXChacha20Poly1305(key);
}

KeyHash HashKey(std::span<const uint8_t> key) {
  const auto full = common::crypto::Blake3::Hash(key);
  KeyHash out{};
  std::copy_n(full.begin(), out.size(), out.begin());
  return out;
}

// ---- AesBlock ----

struct AesBlock::Keys {
  // An OpenSSL context is set up for one direction, so each block cipher holds two. Either may
  // still be null when New fails halfway, which the free function accepts.
  EVP_CIPHER_CTX* encrypt = nullptr;
  EVP_CIPHER_CTX* decrypt = nullptr;
  ~Keys() {
    EVP_CIPHER_CTX_free(encrypt);
    EVP_CIPHER_CTX_free(decrypt);
  }
};

Result<AesBlock> AesBlock::New(std::span<const uint8_t> key) {
  const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_ecb()
                             : key.size() == 32 ? EVP_aes_256_ecb()
                                                : nullptr;
  // Only 16 and 32 bytes are taken; a 24-byte AES key is refused.
  if (cipher == nullptr) return common::crypto::AesKeySizeError(key.size());
  AesBlock b;
  b.keys_ = std::make_unique<Keys>();
  b.keys_->encrypt = EVP_CIPHER_CTX_new();
  b.keys_->decrypt = EVP_CIPHER_CTX_new();
  if (b.keys_->encrypt == nullptr || b.keys_->decrypt == nullptr ||
      EVP_EncryptInit_ex(b.keys_->encrypt, cipher, nullptr, key.data(), nullptr) != 1 ||
      EVP_DecryptInit_ex(b.keys_->decrypt, cipher, nullptr, key.data(), nullptr) != 1)
    return Error::New("crypto/aes: cannot set up the block cipher");
  // With padding on, decryption would hold back the last full block until a final call, and
  // Decrypt would return nothing for its 16 bytes.
  EVP_CIPHER_CTX_set_padding(b.keys_->encrypt, 0);
  EVP_CIPHER_CTX_set_padding(b.keys_->decrypt, 0);
  return b;
}

// Defined here because Keys is complete only in this file, and unique_ptr needs the full type to
// delete it. A moved-from AesBlock has no contexts and must not be used.
AesBlock::AesBlock(AesBlock&&) noexcept = default;
AesBlock& AesBlock::operator=(AesBlock&&) noexcept = default;
AesBlock::~AesBlock() = default;

void AesBlock::Encrypt(std::span<const uint8_t, 16> in, std::span<uint8_t, 16> out) const {
  int n = 0;
  EVP_EncryptUpdate(keys_->encrypt, out.data(), &n, in.data(), 16);
}

void AesBlock::Decrypt(std::span<const uint8_t, 16> in, std::span<uint8_t, 16> out) const {
  int n = 0;
  EVP_DecryptUpdate(keys_->decrypt, out.data(), &n, in.data(), 16);
}

}  // namespace tarsel::transport::shadowsocks::ss2022

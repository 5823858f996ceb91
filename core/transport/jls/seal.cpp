#include "transport/jls/seal.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <memory>

namespace tarsel::transport::jls {

namespace {

constexpr size_t kRandomAt = 6;
constexpr size_t kTagSize = 16;

Result<Bytes> HelloAuthData(std::span<const uint8_t> message, uint8_t type) {
  if (message.size() < kRandomAt + kRandomSize || message[0] != type)
    return Error::New("jls: invalid handshake message");
  const size_t length = size_t{message[1]} << 16 | size_t{message[2]} << 8 | message[3];
  if (length + 4 != message.size()) return Error::New("jls: invalid handshake message");
  Bytes data(message.begin(), message.end());
  std::fill_n(data.begin() + kRandomAt, kRandomSize, 0);
  return data;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// AES-256-GCM set up for the user and the message: key from the password, 32-byte nonce from
// the name (GCM hashes a nonce of any length other than 12 bytes into its counter).
Result<CipherCtx> NewJlsCipher(const std::string& user, const std::string& password,
                               std::span<const uint8_t> auth_data, bool seal) {
  const Bytes nonce = JlsHash(user, auth_data);
  const Bytes key = JlsHash(password, auth_data);
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  const int enc = seal ? 1 : 0;
  if (!ctx ||
      EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(nonce.size()),
                          nullptr) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data(), enc) != 1)
    return Error::New("jls: cannot set up AES-256-GCM");
  return ctx;
}

Result<Bytes> Seal(const std::string& user, const std::string& password,
                   std::span<const uint8_t> seed, std::span<const uint8_t> auth_data) {
  auto ctx = NewJlsCipher(user, password, auth_data, true);
  if (!ctx) return ctx.error();
  Bytes out(kRandomSize);
  int n = 0;
  int tail = 0;
  if (EVP_EncryptUpdate(ctx->get(), out.data(), &n, seed.data(), static_cast<int>(seed.size())) !=
          1 ||
      EVP_EncryptFinal_ex(ctx->get(), out.data() + n, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_AEAD_GET_TAG, kTagSize, out.data() + kSeedSize) != 1)
    return Error::New("jls: sealing failed");
  return out;
}

}  // namespace

Result<Bytes> ClientHelloAuthData(std::span<const uint8_t> message) {
  return HelloAuthData(message, 1);
}

Result<Bytes> ServerHelloAuthData(std::span<const uint8_t> message) {
  return HelloAuthData(message, 2);
}

Bytes JlsHash(const std::string& text, std::span<const uint8_t> auth_data) {
  Bytes out(SHA256_DIGEST_LENGTH);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
  EVP_DigestUpdate(md.get(), text.data(), text.size());
  EVP_DigestUpdate(md.get(), auth_data.data(), auth_data.size());
  EVP_DigestFinal_ex(md.get(), out.data(), nullptr);
  return out;
}

bool HasForbiddenRandomSuffix(std::span<const uint8_t> random) {
  static const uint8_t kDowngrade12[] = {'D', 'O', 'W', 'N', 'G', 'R', 'D', 0x01};
  static const uint8_t kDowngrade11[] = {'D', 'O', 'W', 'N', 'G', 'R', 'D', 0x00};
  static const uint8_t kRetry[] = {0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};
  if (random.size() < 8) return false;
  const auto tail = random.last(8);
  for (const auto* marker : {kDowngrade12, kDowngrade11, kRetry}) {
    if (std::equal(tail.begin(), tail.end(), marker)) return true;
  }
  return false;
}

Result<Bytes> BuildFakeRandom(const std::string& user, const std::string& password,
                              std::span<const uint8_t> seed,
                              const std::function<Error(std::span<uint8_t>)>& fresh,
                              std::span<const uint8_t> auth_data) {
  if (seed.size() != kSeedSize) return Error::New("jls: random seed must be 16 bytes");
  auto sealed = Seal(user, password, seed, auth_data);
  Bytes next(kSeedSize);
  while (sealed && HasForbiddenRandomSuffix(*sealed)) {
    if (Error err = fresh(next)) return err;
    sealed = Seal(user, password, next, auth_data);
  }
  return sealed;
}

bool CheckFakeRandom(const std::string& user, const std::string& password,
                     std::span<const uint8_t> random, std::span<const uint8_t> auth_data) {
  if (random.size() != kRandomSize) return false;
  auto ctx = NewJlsCipher(user, password, auth_data, false);
  if (!ctx) return false;
  uint8_t plain[kSeedSize + EVP_MAX_BLOCK_LENGTH];
  int n = 0;
  int tail = 0;
  Bytes tag(random.begin() + kSeedSize, random.end());
  return EVP_DecryptUpdate(ctx->get(), plain, &n, random.data(), kSeedSize) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_AEAD_SET_TAG, kTagSize, tag.data()) == 1 &&
         EVP_DecryptFinal_ex(ctx->get(), plain + n, &tail) == 1;
}

Error SealHelloRandom(const std::string& user, const std::string& password, Bytes& message,
                      bool server_hello) {
  auto auth = server_hello ? ServerHelloAuthData(message) : ClientHelloAuthData(message);
  if (!auth) return auth.error();
  auto fresh = [](std::span<uint8_t> out) -> Error {
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1)
      return Error::New("jls: system random source failed");
    return {};
  };
  Bytes seed(kSeedSize);
  if (Error err = fresh(seed)) return err;
  auto random = BuildFakeRandom(user, password, seed, fresh, *auth);
  if (!random) return random.error();
  std::copy(random->begin(), random->end(), message.begin() + kRandomAt);
  return {};
}

}  // namespace tarsel::transport::jls

#include "component/age/payload.h"

#include <array>

#include "common/crypto/aead.h"

namespace tarsel::component::age {
namespace {

constexpr size_t kNonceSize = 16;
constexpr size_t kChunkSize = 64 * 1024;
constexpr size_t kTagSize = 16;

}  // namespace

Result<std::string> DecryptPayload(std::span<const uint8_t> file_key, std::string_view payload) {
  if (payload.size() < kNonceSize) return Error::New("failed to read nonce");
  const Bytes key = HKDF(file_key, AsBytes(payload.substr(0, kNonceSize)), "payload", 32);
  payload.remove_prefix(kNonceSize);
  Result<common::crypto::AeadPtr> aead = common::crypto::NewChacha20Poly1305(key);
  if (!aead) return aead.error();

  std::string plaintext;
  plaintext.reserve(payload.size());
  // Nonce: an 11-byte big-endian chunk counter and a last-chunk flag.
  std::array<uint8_t, 12> nonce{};
  uint64_t counter = 0;
  do {
    const size_t size = std::min(payload.size(), kChunkSize + kTagSize);
    const bool last = payload.size() == size;
    if (size < kTagSize) return Error::New("failed to decrypt and authenticate payload chunk");
    // Only an empty file ends in an empty chunk.
    if (last && size == kTagSize && counter > 0) {
      return Error::New("last chunk is empty, try age v1.0.0, and please consider reporting this");
    }
    for (int i = 0; i < 8; ++i)
      nonce[10 - i] = static_cast<uint8_t>(counter >> (8 * i));
    nonce[11] = last ? 1 : 0;
    const size_t offset = plaintext.size();
    plaintext.resize(offset + size - kTagSize);
    if ((*aead)->Open(reinterpret_cast<uint8_t*>(plaintext.data()) + offset, nonce,
                      AsBytes(payload.substr(0, size)))) {
      return Error::New("failed to decrypt and authenticate payload chunk");
    }
    payload.remove_prefix(size);
    ++counter;
  } while (!payload.empty());
  return plaintext;
}

}  // namespace tarsel::component::age

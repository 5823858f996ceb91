#include "transport/mkcp/authenticator.h"

#include <openssl/sha.h>

#include <cstring>

#include "transport/vmess/protocol/crypto.h"

namespace tarsel::transport::mkcp {

const Error kInvalidAuth = Error::New("mkcp: invalid auth");

namespace {

uint32_t LoadBE32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Every byte from the fifth on is XORed with the byte four before it as already changed: four
// independent byte lanes, so a 32-bit word at a time.
void ForwardXor(uint8_t* p, size_t n) {
  if (n < 4) return;
  uint32_t previous;
  std::memcpy(&previous, p, 4);
  size_t i = 4;
  for (; i + 4 <= n; i += 4) {
    uint32_t w;
    std::memcpy(&w, p + i, 4);
    w ^= previous;
    std::memcpy(p + i, &w, 4);
    previous = w;
  }
  for (; i < n; ++i)
    p[i] ^= p[i - 4];
}

// Undoes ForwardXor: each byte from the fifth on is XORed with the stored byte four before it.
// Walking from the end leaves those partners unchanged, so eight bytes go at a time.
void UndoForwardXor(std::span<uint8_t> body) {
  size_t i = body.size();
  for (; i >= 12; i -= 8) {
    uint64_t w;
    uint64_t partner;
    std::memcpy(&w, body.data() + i - 8, 8);
    std::memcpy(&partner, body.data() + i - 12, 8);
    w ^= partner;
    std::memcpy(body.data() + i - 8, &w, 8);
  }
  for (; i-- > 4;)
    body[i] ^= body[i - 4];
}

}  // namespace

void SimpleAuthenticator::Seal(uint8_t* out, std::span<const uint8_t>,
                               std::span<const uint8_t> plaintext) {
  const size_t n = plaintext.size();
  out[4] = static_cast<uint8_t>(n >> 8);
  out[5] = static_cast<uint8_t>(n);
  if (n > 0) std::memcpy(out + 6, plaintext.data(), n);
  const uint32_t sum = vmess::protocol::Fnv1a32({out + 4, n + 2});
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<uint8_t>(sum >> (8 * (3 - i)));
  ForwardXor(out, n + 6);
}

Result<std::span<uint8_t>> SimpleAuthenticator::Open(std::span<const uint8_t>,
                                                     std::span<uint8_t> body) {
  UndoForwardXor(body);
  if (body.size() < 6) return kInvalidAuth;
  if (vmess::protocol::Fnv1a32(body.subspan(4)) != LoadBE32(body.data())) return kInvalidAuth;
  const size_t length = size_t{body[4]} << 8 | body[5];
  if (length != body.size() - 6) return kInvalidAuth;
  return body.subspan(6);
}

Result<std::unique_ptr<SeedAuthenticator>> SeedAuthenticator::New(const std::string& seed) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(seed.data()), seed.size(), digest);
  auto aead = common::crypto::NewAesGcm({digest, 16});
  if (!aead) return aead.error();
  return std::make_unique<SeedAuthenticator>(std::move(aead).value());
}

void SeedAuthenticator::Seal(uint8_t* out, std::span<const uint8_t> nonce,
                             std::span<const uint8_t> plaintext) {
  aead_->Seal(out, nonce, plaintext);
}

Result<std::span<uint8_t>> SeedAuthenticator::Open(std::span<const uint8_t> nonce,
                                                   std::span<uint8_t> body) {
  if (body.size() < Overhead()) return kInvalidAuth;
  if (Error err = aead_->Open(body.data(), nonce, body); err) return err;
  return body.first(body.size() - Overhead());
}

}  // namespace tarsel::transport::mkcp

#include "common/utils/uuid.h"

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace tarsel::common::utils {
namespace {

// Every tracked connection takes a few random UUIDs, and each RAND_bytes call costs a lock and
// two getpid calls (the generator's fork check) in OpenSSL 3. So a thread draws the bytes for a
// batch of them at once. A forked child must not hand out the bytes its parent still holds:
// a fork starts a new generation, and a batch of an older one is dropped.
constexpr size_t kUUIDsPerBatch = 64;
std::atomic<uint64_t> g_random_generation{1};

struct RandomBatch {
  uint8_t bytes[kUUIDsPerBatch * 16];
  size_t taken = sizeof bytes;
  uint64_t generation = 0;
};

void StartNewGeneration() {
  g_random_generation.fetch_add(1, std::memory_order_relaxed);
}

void TakeRandom16(uint8_t* out) {
  static const bool registered = pthread_atfork(nullptr, nullptr, StartNewGeneration) == 0;
  thread_local RandomBatch batch;
  const uint64_t generation = g_random_generation.load(std::memory_order_relaxed);
  if (!registered || batch.taken == sizeof batch.bytes || batch.generation != generation) {
    if (RAND_bytes(batch.bytes, static_cast<int>(sizeof batch.bytes)) != 1) {
      throw std::runtime_error("random source unavailable");
    }
    batch.taken = 0;
    batch.generation = generation;
  }
  std::memcpy(out, batch.bytes + batch.taken, 16);
  // Bytes handed out are not kept.
  std::memset(batch.bytes + batch.taken, 0, 16);
  batch.taken += 16;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

UUID NewUUIDV4() {
  UUID u{};
  TakeRandom16(u.data);
  u.data[6] = (u.data[6] & 0x0f) | 0x40;
  u.data[8] = (u.data[8] & 0x3f) | 0x80;
  return u;
}

UUID NewUUIDV5(const UUID& space, std::string_view name) {
  std::vector<uint8_t> input(space.begin(), space.end());
  input.insert(input.end(), name.begin(), name.end());
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha1(), nullptr) != 1) {
    throw std::runtime_error("SHA-1 unavailable");
  }
  UUID u{};
  std::copy(digest, digest + 16, u.data);
  u.data[6] = (u.data[6] & 0x0f) | 0x50;
  u.data[8] = (u.data[8] & 0x3f) | 0x80;
  return u;
}

std::optional<UUID> ParseUUID(std::string_view text) {
  constexpr std::string_view kUrn = "urn:uuid:";
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, text.size() - 2);
  } else if (text.substr(0, kUrn.size()) == kUrn) {
    text.remove_prefix(kUrn.size());
  }
  const bool hyphenated = text.size() == 36;
  if (!hyphenated && text.size() != 32) return std::nullopt;
  UUID u{};
  size_t byte = 0;
  for (size_t i = 0; i < text.size();) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int hi = HexDigitValue(text[i]);
    const int lo = HexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    u.data[byte++] = static_cast<uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return u;
}

UUID UUIDMap(std::string_view text) {
  if (auto u = ParseUUID(text)) return *u;
  return NewUUIDV5(UUID{}, text);
}

}  // namespace tarsel::common::utils

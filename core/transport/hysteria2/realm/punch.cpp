#include "transport/hysteria2/realm/punch.h"

#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstring>

namespace tarsel::transport::hysteria2::realm {

namespace {

constexpr uint8_t kMarker[4] = {'h', 'y', '2', 'p'};
constexpr size_t kRandomLength = 16, kTagLength = 16;

template <size_t N>
bool DecodeHex(const std::string& text, std::array<uint8_t, N>& out) {
  if (text.size() != 2 * N) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < N; ++i) {
    const int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

std::string Hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

std::array<uint8_t, kTagLength> Tag(const PunchSecret& secret, uint8_t role,
                                    std::span<const uint8_t> random) {
  std::vector<uint8_t> message(kMarker, kMarker + sizeof kMarker);
  message.push_back(role);
  message.insert(message.end(), secret.nonce.begin(), secret.nonce.end());
  message.insert(message.end(), random.begin(), random.end());
  uint8_t mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret.obfs.data(), static_cast<int>(secret.obfs.size()), message.data(),
       message.size(), mac, &length);
  std::array<uint8_t, kTagLength> tag{};
  std::memcpy(tag.data(), mac, tag.size());
  return tag;
}

}  // namespace

std::optional<PunchSecret> PunchSecret::FromHex(const std::string& nonce, const std::string& obfs) {
  PunchSecret s;
  if (!DecodeHex(nonce, s.nonce) || !DecodeHex(obfs, s.obfs)) return std::nullopt;
  return s;
}

PunchSecret PunchSecret::Random() {
  PunchSecret s;
  RAND_bytes(s.nonce.data(), static_cast<int>(s.nonce.size()));
  RAND_bytes(s.obfs.data(), static_cast<int>(s.obfs.size()));
  return s;
}

std::string PunchSecret::NonceHex() const {
  return Hex(nonce);
}
std::string PunchSecret::ObfsHex() const {
  return Hex(obfs);
}

std::vector<uint8_t> MakePunch(const PunchSecret& secret, PunchRole role) {
  std::vector<uint8_t> d(kMarker, kMarker + sizeof kMarker);
  d.push_back(static_cast<uint8_t>(role));
  uint8_t random[kRandomLength];
  RAND_bytes(random, sizeof random);
  d.insert(d.end(), random, random + sizeof random);
  const auto tag = Tag(secret, static_cast<uint8_t>(role), random);
  d.insert(d.end(), tag.begin(), tag.end());
  return d;
}

bool LooksLikePunch(std::span<const uint8_t> d) {
  return d.size() == kPunchLength && std::memcmp(d.data(), kMarker, sizeof kMarker) == 0;
}

bool IsPunchFrom(std::span<const uint8_t> d, const PunchSecret& secret, PunchRole role) {
  if (!LooksLikePunch(d) || d[4] != static_cast<uint8_t>(role)) return false;
  const auto tag = Tag(secret, d[4], d.subspan(5, kRandomLength));
  return CRYPTO_memcmp(tag.data(), d.data() + 5 + kRandomLength, tag.size()) == 0;
}

}  // namespace tarsel::transport::hysteria2::realm

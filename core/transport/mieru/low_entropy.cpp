#include "transport/mieru/low_entropy.h"

#include <sodium.h>

#include <bit>

namespace tarsel::transport::mieru {

size_t LowEntropySourceBytes(uint8_t mode) {
  return mode >= 1 && mode <= 4 ? 3u + mode : 0;
}

bool ValidRotation(uint8_t rotation) {
  if (rotation < 16) return true;
  return rotation % 16 == 0;  // 16..240: left by 1..15
}

uint64_t ChunkMask(uint32_t half_mask, uint8_t rotation, size_t index) {
  const uint64_t mask = uint64_t{half_mask} << 32 | half_mask;
  if (rotation == 0) return mask;
  if (rotation < 16) return std::rotr(mask, static_cast<int>((index * rotation) % 64));
  return std::rotl(mask, static_cast<int>((index * (rotation / 16)) % 64));
}

uint32_t RandomHalfMask(uint8_t mode) {
  // Choose which of the 32 positions are set: a partial Fisher-Yates shuffle.
  const int ones = 12 + 4 * mode;
  int positions[32];
  for (int i = 0; i < 32; ++i)
    positions[i] = i;
  uint32_t mask = 0;
  for (int i = 0; i < ones; ++i) {
    const int j = i + static_cast<int>(randombytes_uniform(static_cast<uint32_t>(32 - i)));
    std::swap(positions[i], positions[j]);
    mask |= uint32_t{1} << positions[i];
  }
  return mask;
}

size_t LowEntropyEncodedLength(uint8_t mode, size_t n) {
  const size_t c = LowEntropySourceBytes(mode);
  return (n + c - 1) / c * 8;
}

std::vector<uint8_t> LowEntropyEncode(std::span<const uint8_t> body, const LowEntropyFields& f,
                                      bool padding_bit) {
  const size_t c = LowEntropySourceBytes(f.mode);
  const size_t chunks = (body.size() + c - 1) / c;
  std::vector<uint8_t> out(chunks * 8);
  for (size_t i = 0; i < chunks; ++i) {
    uint64_t source = 0;
    for (size_t k = 0; k < c; ++k) {
      const size_t at = i * c + k;
      source = source << 8 | (at < body.size() ? body[at] : 0);
    }
    const uint64_t mask = ChunkMask(f.half_mask, f.rotation, i);
    uint64_t chunk = padding_bit ? ~mask : 0;
    for (int bit = 0; bit < 64; ++bit) {
      if (!(mask >> bit & 1)) continue;
      chunk |= (source & 1) << bit;
      source >>= 1;
    }
    for (int k = 0; k < 8; ++k)
      out[i * 8 + k] = static_cast<uint8_t>(chunk >> (56 - 8 * k));
  }
  return out;
}

Result<std::vector<uint8_t>> LowEntropyDecode(std::span<const uint8_t> encoded,
                                              const LowEntropyFields& f) {
  const size_t c = LowEntropySourceBytes(f.mode);
  if (c == 0) return Errorf("invalid low-entropy mode %d", int{f.mode});
  if (!ValidRotation(f.rotation)) return Errorf("invalid mask rotation %d", int{f.rotation});
  if (std::popcount(f.half_mask) != static_cast<int>(c * 4))
    return Errorf("low-entropy mask has %d one-bits, mode %d needs %d", std::popcount(f.half_mask),
                  int{f.mode}, static_cast<int>(c * 4));
  if (encoded.size() != LowEntropyEncodedLength(f.mode, f.extracted_length))
    return Errorf("low-entropy payload of %d bytes cannot hold %d bytes",
                  static_cast<int>(encoded.size()), int{f.extracted_length});
  std::vector<uint8_t> out;
  out.reserve(encoded.size() / 8 * c);
  uint64_t padding = 0;
  for (size_t i = 0; i < encoded.size() / 8; ++i) {
    uint64_t chunk = 0;
    for (int k = 0; k < 8; ++k)
      chunk = chunk << 8 | encoded[i * 8 + k];
    const uint64_t mask = ChunkMask(f.half_mask, f.rotation, i);
    if (i == 0) padding = (chunk & ~mask) ? ~uint64_t{0} : 0;
    if ((chunk & ~mask) != (padding & ~mask)) return Error::New("low-entropy padding bits mixed");
    uint64_t source = 0;
    int filled = 0;
    for (int bit = 0; bit < 64; ++bit) {
      if (!(mask >> bit & 1)) continue;
      source |= (chunk >> bit & 1) << filled++;
    }
    for (size_t k = 0; k < c; ++k)
      out.push_back(static_cast<uint8_t>(source >> (8 * (c - 1 - k))));
  }
  out.resize(f.extracted_length);
  return out;
}

}  // namespace tarsel::transport::mieru

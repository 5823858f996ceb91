#pragma once
// The low-entropy payload encoding: every 8-byte output chunk holds 4 to 7 payload bytes on the
// one-bits of a 64-bit mask, every other bit set to one padding value. The mask is a 32-bit
// half-mask repeated twice and turned by a fixed rotation from one chunk to the next.
#include <cstdint>
#include <span>
#include <vector>

#include "common/errors/result.h"
#include "transport/mieru/metadata.h"

namespace tarsel::transport::mieru {

// Payload bytes per 8-byte chunk for modes 1..4 (0 for anything else).
size_t LowEntropySourceBytes(uint8_t mode);
// Whether `rotation` is 0, 1..15 (right) or 16*k with k 1..15 (left).
bool ValidRotation(uint8_t rotation);
// The 64-bit mask of chunk `index`.
uint64_t ChunkMask(uint32_t half_mask, uint8_t rotation, size_t index);
// A random half-mask with the mode's number of one-bits (16, 20, 24 or 28).
uint32_t RandomHalfMask(uint8_t mode);
// The encoded length of `n` payload bytes: whole chunks of 8.
size_t LowEntropyEncodedLength(uint8_t mode, size_t n);

// Encodes `body` with the fields' mode, half-mask and rotation (their extracted length is not
// read); a short last chunk is filled with zero bytes, which the receiver drops.
std::vector<uint8_t> LowEntropyEncode(std::span<const uint8_t> body, const LowEntropyFields& f,
                                      bool padding_bit);
// Decodes `encoded` into `fields.extracted_length` bytes. Fails on a mode or rotation that is
// not valid, a half-mask with the wrong number of one-bits, lengths that disagree, or padding
// bits that are not all the value of chunk 0's.
Result<std::vector<uint8_t>> LowEntropyDecode(std::span<const uint8_t> encoded,
                                              const LowEntropyFields& fields);

}  // namespace tarsel::transport::mieru

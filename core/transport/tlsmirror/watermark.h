#pragma once
// The sequence watermark of one direction: an XChaCha20 keystream whose next 16 bytes are XORed
// into the last 16 bytes of every application-data or alert record of at least 16 bytes. Both
// ends advance their copy once per such record, so a record added, dropped or reordered between
// them corrupts every following record of that direction instead of passing unnoticed.
#include <array>
#include <cstdint>
#include <span>

#include "common/errors/result.h"
#include "transport/tlsmirror/keys.h"

namespace tarsel::transport::tlsmirror {

inline constexpr size_t kWatermarkSize = 16;

class SequenceWatermark {
 public:
  explicit SequenceWatermark(const WatermarkKey& key);
  static Result<SequenceWatermark> New(std::span<const uint8_t> primary_key,
                                       std::string_view suffix,
                                       std::span<const uint8_t, 32> client_random,
                                       std::span<const uint8_t, 32> server_random);

  // Whether a record of this type and fragment length carries the watermark.
  static bool Applies(uint8_t record_type, size_t fragment_size);
  // XORs the last 16 bytes of the fragment with the next 16 keystream bytes when Applies.
  void Apply(uint8_t record_type, std::span<uint8_t> fragment);
  // XORs `data` with the next data.size() keystream bytes.
  void Xor(std::span<uint8_t> data);

 private:
  WatermarkKey key_;
  uint64_t position_ = 0;  // keystream bytes used so far
  uint64_t block_index_ = ~uint64_t{0};
  std::array<uint8_t, 64> block_{};
};

}  // namespace tarsel::transport::tlsmirror

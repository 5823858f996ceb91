#include "transport/tlsmirror/watermark.h"

#include <sodium.h>

#include "transport/tlsmirror/tls_record.h"

namespace tarsel::transport::tlsmirror {

SequenceWatermark::SequenceWatermark(const WatermarkKey& key) : key_(key) {}

Result<SequenceWatermark> SequenceWatermark::New(std::span<const uint8_t> primary_key,
                                                 std::string_view suffix,
                                                 std::span<const uint8_t, 32> client_random,
                                                 std::span<const uint8_t, 32> server_random) {
  auto key = DeriveSequenceWatermarkingKey(primary_key, suffix, client_random, server_random);
  if (!key.ok()) return key.error();
  return SequenceWatermark(*key);
}

bool SequenceWatermark::Applies(uint8_t record_type, size_t fragment_size) {
  return (record_type == kApplicationDataType || record_type == kAlertType) &&
         fragment_size >= kWatermarkSize;
}

void SequenceWatermark::Apply(uint8_t record_type, std::span<uint8_t> fragment) {
  if (!Applies(record_type, fragment.size())) return;
  Xor(fragment.last(kWatermarkSize));
}

void SequenceWatermark::Xor(std::span<uint8_t> data) {
  for (uint8_t& b : data) {
    const uint64_t index = position_ / block_.size();
    if (index != block_index_) {
      // One 64-byte keystream block at its block counter, made by encrypting zeros.
      block_.fill(0);
      crypto_stream_xchacha20_xor_ic(block_.data(), block_.data(), block_.size(), key_.nonce.data(),
                                     index, key_.key.data());
      block_index_ = index;
    }
    b ^= block_[position_ % block_.size()];
    ++position_;
  }
}

}  // namespace tarsel::transport::tlsmirror

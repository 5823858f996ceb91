#pragma once
// The receiving half of a byte stream (a stream's data or one level's CRYPTO data): pieces
// arrive at any offset, repeated or overlapping, and are read back in order.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::transport::quic {

class ReceiveBuffer {
 public:
  // Stores a piece; `fin` marks offset + size as the final size. Fails with ErrFinalSize when
  // the data or a second final size contradicts a known final size.
  Error Insert(uint64_t offset, std::span<const uint8_t> data, bool fin);
  // Copies in-order bytes out; returns how many.
  size_t Read(std::span<uint8_t> out);
  // In-order bytes ready to read.
  size_t Readable() const;
  // Every byte up to the final size has been read.
  bool Finished() const { return final_size_ && read_offset_ == *final_size_; }
  uint64_t ReadOffset() const { return read_offset_; }
  // The highest offset received (for flow control).
  uint64_t HighestOffset() const { return highest_; }
  std::optional<uint64_t> FinalSize() const { return final_size_; }

 private:
  uint64_t read_offset_ = 0;
  uint64_t highest_ = 0;
  std::optional<uint64_t> final_size_;
  // Pieces by offset, at or past read_offset_, not overlapping each other.
  std::map<uint64_t, std::vector<uint8_t>> pieces_;
};

extern const Error ErrFinalSize;  // "QUIC final size error"

}  // namespace tarsel::transport::quic

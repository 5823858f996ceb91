#pragma once
// Reading and writing the QUIC wire: big-endian integers and the variable-length integers
// (two length bits, then 6, 14, 30 or 62 bits) used by headers, frames and parameters.
#include <cstdint>
#include <span>
#include <vector>

namespace tarsel::transport::quic {

// Stream counts above 2^60 could not be turned into stream IDs.
inline constexpr uint64_t kMaxStreamCount = uint64_t{1} << 60;

inline constexpr uint64_t kMaxVarint = (uint64_t{1} << 62) - 1;

// A cursor that never reads past its end; every read reports whether it fit.
class WireReader {
 public:
  explicit WireReader(std::span<const uint8_t> data) : data_(data) {}

  size_t Left() const { return data_.size() - pos_; }
  size_t Position() const { return pos_; }
  bool Empty() const { return Left() == 0; }

  bool Byte(uint8_t& out);
  bool Uint32(uint32_t& out);
  bool Varint(uint64_t& out);
  bool Bytes(uint64_t n, std::span<const uint8_t>& out);
  // A length-prefixed (one byte) or varint-prefixed byte string.
  bool ShortBytes(std::span<const uint8_t>& out);
  bool VarintBytes(std::span<const uint8_t>& out);

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

size_t VarintLength(uint64_t value);
// Values above kMaxVarint cannot be sent; callers check before writing.
void AppendVarint(std::vector<uint8_t>& out, uint64_t value);
// A varint forced to `length` bytes (1, 2, 4 or 8), as a long header's Length field that is
// written before the payload size is final.
void AppendVarintOfLength(std::vector<uint8_t>& out, uint64_t value, size_t length);
void AppendUint32(std::vector<uint8_t>& out, uint32_t value);
void AppendBytes(std::vector<uint8_t>& out, std::span<const uint8_t> bytes);

}  // namespace tarsel::transport::quic

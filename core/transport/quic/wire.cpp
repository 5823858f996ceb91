/*
 * Reads and writes big-endian integers, varints and byte strings. A fixed-size or varint read that
 * does not fit returns false with the cursor unmoved, while a prefixed read may already have
 * consumed its prefix.
 */
#include "transport/quic/wire.h"

namespace tarsel::transport::quic {

bool WireReader::Byte(uint8_t& out) {
  if (Left() < 1) return false;
  out = data_[pos_++];
  return true;
}

bool WireReader::Uint32(uint32_t& out) {
  if (Left() < 4) return false;
  out = 0;
  for (int i = 0; i < 4; ++i)
    out = (out << 8) | data_[pos_++];
  return true;
}

bool WireReader::Varint(uint64_t& out) {
  if (Left() < 1) return false;
  // The top two bits are the exponent of the length: 0x80 >> 6 is 2, so four bytes.
  const size_t length = size_t{1} << (data_[pos_] >> 6);
  if (Left() < length) return false;
  out = data_[pos_++] & 0x3f;
  for (size_t i = 1; i < length; ++i)
    out = (out << 8) | data_[pos_++];
  return true;
}

bool WireReader::Bytes(uint64_t n, std::span<const uint8_t>& out) {
  // Compared with what is left rather than added to pos_, so a huge length cannot overflow the
  // sum.
  if (n > Left()) return false;
  out = data_.subspan(pos_, n);
  pos_ += n;
  return true;
}

bool WireReader::ShortBytes(std::span<const uint8_t>& out) {
  uint8_t n;
  return Byte(n) && Bytes(n, out);
}

bool WireReader::VarintBytes(std::span<const uint8_t>& out) {
  uint64_t n;
  return Varint(n) && Bytes(n, out);
}

size_t VarintLength(uint64_t value) {
  if (value < (uint64_t{1} << 6)) return 1;
  if (value < (uint64_t{1} << 14)) return 2;
  if (value < (uint64_t{1} << 30)) return 4;
  return 8;
}

void AppendVarint(std::vector<uint8_t>& out, uint64_t value) {
  AppendVarintOfLength(out, value, VarintLength(value));
}

void AppendVarintOfLength(std::vector<uint8_t>& out, uint64_t value, size_t length) {
  const uint8_t prefix = length == 1 ? 0x00 : length == 2 ? 0x40 : length == 4 ? 0x80 : 0xc0;
  // Most significant byte first: 300 in two bytes is 0x01 0x2c, and the prefix turns the first
  // into 0x41.
  for (size_t i = length; i-- > 0;) {
    uint8_t b = static_cast<uint8_t>(value >> (8 * i));
    if (i == length - 1) b = (b & 0x3f) | prefix;
    out.push_back(b);
  }
}

void AppendUint32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 3; i >= 0; --i)
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void AppendBytes(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace tarsel::transport::quic

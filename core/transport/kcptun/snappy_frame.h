#pragma once
// The Snappy framing format: a stream-identifier chunk (ff 06 00 00 "sNaPpY") first, then
// chunks of a type byte, a 24-bit little-endian length and the body. Compressed (0x00) and
// uncompressed (0x01) chunks start with the masked CRC-32C of their uncompressed bytes (at
// most 65536); 0x80-0xfe are skipped; 0x02-0x7f are errors.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarsel::transport::kcptun {

inline constexpr size_t kSnappyMaxBlock = 65536;

class SnappyFrameWriter {
 public:
  // The chunks carrying `data` (with the stream identifier before the first).
  std::vector<uint8_t> Encode(std::span<const uint8_t> data);

 private:
  bool started_ = false;
};

class SnappyFrameReader {
 public:
  // Takes stream bytes; decoded bytes are appended to `out`. A fault is sticky: Failed() then
  // says why.
  void Feed(std::span<const uint8_t> bytes, std::vector<uint8_t>& out);
  const std::string& Failed() const { return fault_; }

 private:
  std::vector<uint8_t> buf_;
  bool started_ = false;
  std::string fault_;
};

}  // namespace tarsel::transport::kcptun

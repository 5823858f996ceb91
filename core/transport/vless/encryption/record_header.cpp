#include "transport/vless/encryption/record_header.h"

#include <string>

#include "transport/vless/encryption/errors.h"

namespace tarsel::transport::vless::encryption {

void PutHeader(uint8_t* out, size_t sealed_length) {
  out[0] = 0x17;
  out[1] = 0x03;
  out[2] = 0x03;
  out[3] = static_cast<uint8_t>(sealed_length >> 8);
  out[4] = static_cast<uint8_t>(sealed_length);
}

Result<size_t> DecodeHeader(std::span<const uint8_t, kHeaderSize> h) {
  size_t length = 0;
  if (h[0] == 0x17 && h[1] == 0x03 && h[2] == 0x03) length = (size_t{h[3]} << 8) | h[4];
  if (length >= kMinRecordLength && length <= kMaxRecordLength) return length;
  std::string text = "invalid header: [";
  for (size_t i = 0; i < h.size(); ++i) {
    if (i > 0) text += ' ';
    text += std::to_string(h[i]);
  }
  text += ']';
  return Error::Wrapping(std::move(text), {kInvalidHeader});
}

}  // namespace tarsel::transport::vless::encryption

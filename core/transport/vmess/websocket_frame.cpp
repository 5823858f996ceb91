/*
 * Sizes, decodes and encodes WebSocket frame headers and masks payloads from any offset. A reader
 * sizes the header from its first two bytes, hands the complete header to ParseFrameHeader and
 * unmasks the payload with MaskAt. The functions keep no state, and the caller must supply spans
 * that are long enough.
 */
#include "transport/vmess/websocket_frame.h"

#include "common/net/websocket.h"

namespace tarsel::transport::vmess {

size_t FrameHeaderSize(uint8_t /*first*/, uint8_t second) {
  const uint8_t code = second & 0x7f;
  // A second byte of 0xfe is code 126 with the mask bit set, so the header takes 2 + 2 + 4 = 8
  // bytes.
  const size_t extended = code == 126 ? 2 : code == 127 ? 8 : 0;
  return 2 + extended + ((second & 0x80) ? 4 : 0);
}

size_t FrameHeaderSize(uint64_t length, bool masked) {
  const size_t extended = length <= 125 ? 0 : length <= 0xffff ? 2 : 8;
  return 2 + extended + (masked ? 4 : 0);
}

FrameHeader ParseFrameHeader(std::span<const uint8_t> header) {
  FrameHeader h;
  h.fin = (header[0] & kFin) != 0;
  h.opcode = header[0] & 0x0f;
  const uint8_t code = header[1] & 0x7f;
  size_t at = 2;
  if (code == 126) {
    h.length = (uint64_t{header[2]} << 8) | header[3];
    at = 4;
  } else if (code == 127) {
    for (size_t i = 0; i < 8; ++i)
      h.length = (h.length << 8) | header[2 + i];
    at = 10;
  } else {
    h.length = code;
  }
  if (header[1] & 0x80) {
    h.mask = uint32_t{header[at]} | (uint32_t{header[at + 1]} << 8) |
             (uint32_t{header[at + 2]} << 16) | (uint32_t{header[at + 3]} << 24);
  }
  return h;
}

size_t EncodeFrameHeader(std::span<uint8_t> out, const FrameHeader& h) {
  out[0] = static_cast<uint8_t>((h.fin ? kFin : 0) | h.opcode);
  // The key's presence decides, not its value: a key of 0 still sets the bit and takes four bytes.
  const uint8_t mask_bit = h.mask ? 0x80 : 0;
  size_t at = 2;
  if (h.length <= 125) {
    out[1] = static_cast<uint8_t>(mask_bit | h.length);
  } else if (h.length <= 0xffff) {
    out[1] = mask_bit | 126;
    out[2] = static_cast<uint8_t>(h.length >> 8);
    out[3] = static_cast<uint8_t>(h.length);
    at = 4;
  } else {
    out[1] = mask_bit | 127;
    for (size_t i = 0; i < 8; ++i)
      out[2 + i] = static_cast<uint8_t>(h.length >> (56 - 8 * i));
    at = 10;
  }
  if (h.mask) {
    for (size_t i = 0; i < 4; ++i)
      out[at + i] = static_cast<uint8_t>(*h.mask >> (8 * i));
    at += 4;
  }
  return at;
}

void MaskAt(uint32_t key, uint64_t offset, std::span<uint8_t> data) {
  const unsigned shift = static_cast<unsigned>(offset % 4) * 8;
  // Brings the key byte due at offset to the lowest place: offset 5 turns 0x11223344 into
  // 0x44112233. A shift of 0 is kept apart because shifting a 32-bit value by 32 is undefined.
  const uint32_t rotated = shift == 0 ? key : (key >> shift) | (key << (32 - shift));
  common::net::MaskWebSocket(rotated, data);
}

}  // namespace tarsel::transport::vmess

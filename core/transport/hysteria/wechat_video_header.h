#pragma once
// The 13 bytes a "wechat-video" carrier puts before each datagram: a video-call frame header
// around a 32-bit sequence number. Hysteria and mKCP send the same bytes; each keeps its own
// counter and its own rule for when it advances.
#include <cstddef>
#include <cstdint>

namespace tarsel::transport::hysteria {

inline constexpr size_t kWeChatVideoHeaderLength = 13;

inline void WriteWeChatVideoHeader(uint32_t sequence, uint8_t* out) {
  out[0] = 0xa1;
  out[1] = 0x08;
  for (int i = 0; i < 4; ++i)
    out[2 + i] = static_cast<uint8_t>(sequence >> (8 * (3 - i)));
  const uint8_t tail[] = {0x00, 0x10, 0x11, 0x18, 0x30, 0x22, 0x30};
  for (size_t i = 0; i < sizeof tail; ++i)
    out[6 + i] = tail[i];
}

}  // namespace tarsel::transport::hysteria

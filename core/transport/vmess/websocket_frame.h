#pragma once
// WebSocket frame headers (RFC 6455, section 5.2): the engine's own codec, so that a frame is
// built in the front room of the payload's buffer and masked in place, and a reader can keep
// its place inside a frame across a deadline (see websocket_conn.h).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tarsel::transport::vmess {

inline constexpr uint8_t kOpContinuation = 0x0;
inline constexpr uint8_t kOpText = 0x1;
inline constexpr uint8_t kOpBinary = 0x2;
inline constexpr uint8_t kOpClose = 0x8;
inline constexpr uint8_t kOpPing = 0x9;
inline constexpr uint8_t kOpPong = 0xa;
inline constexpr uint8_t kFin = 0x80;

// The longest header: 2 bytes, an 8-byte length and a 4-byte masking key.
inline constexpr size_t kMaxFrameHeader = 14;
// The longest payload of a control frame.
inline constexpr size_t kMaxControlPayload = 125;

struct FrameHeader {
  bool fin = false;
  uint8_t opcode = 0;
  // The masking key's bytes as a little-endian number (first byte lowest), as MaskWebSocket
  // takes it; none for an unmasked frame.
  std::optional<uint32_t> mask;
  uint64_t length = 0;

  bool IsControl() const { return (opcode & 0x8) != 0; }
};

// The header's total size, known from its first two bytes.
size_t FrameHeaderSize(uint8_t first, uint8_t second);
// The header size of a frame with `length` payload bytes.
size_t FrameHeaderSize(uint64_t length, bool masked);
// Decodes a complete header (FrameHeaderSize bytes). The reserved bits are not checked.
FrameHeader ParseFrameHeader(std::span<const uint8_t> header);
// Writes the header into `out` (room for FrameHeaderSize bytes) and returns its size.
size_t EncodeFrameHeader(std::span<uint8_t> out, const FrameHeader& h);

// MaskWebSocket for data that starts `offset` bytes into a frame's payload.
void MaskAt(uint32_t key, uint64_t offset, std::span<uint8_t> data);

}  // namespace tarsel::transport::vmess

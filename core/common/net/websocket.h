#pragma once
// The two WebSocket computations the engine's own WebSocket code needs.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarsel::common::net {

// Masks (or unmasks) `data` in place with the 32-bit key whose little-endian bytes are the
// frame header's masking key.
void MaskWebSocket(uint32_t key, std::span<uint8_t> data);

// The Sec-WebSocket-Accept value for a Sec-WebSocket-Key.
std::string GetWebSocketSecAccept(std::string_view key);

}  // namespace tarsel::common::net

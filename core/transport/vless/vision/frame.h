#pragma once
// The Vision frame: while the inner connection is in its TLS handshake, every chunk crosses as
// [user id, first frame of a direction only] command, content length, padding length (all
// big-endian), the content, then padding the reader skips. Command 0 continues framing, 1 ends
// it (the rest crosses unframed over the same layer), 2 ends it and switches to the raw stream
// below the outer TLS.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::transport::vless::vision {

using UserID = std::array<uint8_t, 16>;

inline constexpr uint8_t kCommandContinue = 0;
inline constexpr uint8_t kCommandEnd = 1;
inline constexpr uint8_t kCommandDirect = 2;

inline constexpr size_t kHeaderSize = 5;
inline constexpr size_t kFirstHeaderSize = 16 + kHeaderSize;
// A frame never exceeds this; content is cut into segments that leave room for the longest
// header.
inline constexpr size_t kMaxFrame = 8192;
inline constexpr size_t kMaxSegment = kMaxFrame - kFirstHeaderSize;

// A frame of `content` with `command`. Padding: content below 900 bytes is padded to 900 to
// 1399 bytes with `long_padding`, else by 0 to 255 bytes; longer content gets none. `id`, when
// given, goes in front and is cleared, so that it travels once per direction.
std::vector<uint8_t> ApplyPadding(std::span<const uint8_t> content, uint8_t command,
                                  std::optional<UserID>& id, bool long_padding);

struct FrameHeader {
  uint8_t command = 0;
  uint16_t content = 0;
  uint16_t padding = 0;
};

// The 5 header bytes after the user id.
FrameHeader ParseHeader(std::span<const uint8_t, kHeaderSize> bytes);

// Cuts an outgoing chunk into segments of at most kMaxSegment bytes, preferring to cut where a TLS
// application-data record starts, so that the switch to the raw stream falls on a record
// boundary.
std::vector<std::span<const uint8_t>> ReshapeChunk(std::span<const uint8_t> chunk);

}  // namespace tarsel::transport::vless::vision

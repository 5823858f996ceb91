#include "transport/vless/vision/frame.h"

#include <algorithm>
#include <random>

#include "log/log.h"
#include "transport/vless/vision/tls_filter.h"

namespace tarsel::transport::vless::vision {

namespace {

// Padding lengths only shape traffic; they need no cryptographic generator.
uint32_t RandomBelow(uint32_t bound) {
  thread_local std::mt19937 rng{std::random_device{}()};
  return std::uniform_int_distribution<uint32_t>(0, bound - 1)(rng);
}

}  // namespace

std::vector<uint8_t> ApplyPadding(std::span<const uint8_t> content, uint8_t command,
                                  std::optional<UserID>& id, bool long_padding) {
  const size_t size = content.size();
  size_t padding = 0;
  if (size < 900) padding = long_padding ? 900 - size + RandomBelow(500) : RandomBelow(256);
  std::vector<uint8_t> frame;
  frame.reserve(kFirstHeaderSize + size + padding);
  if (id) {
    frame.insert(frame.end(), id->begin(), id->end());
    id.reset();
  }
  frame.push_back(command);
  frame.push_back(static_cast<uint8_t>(size >> 8));
  frame.push_back(static_cast<uint8_t>(size));
  frame.push_back(static_cast<uint8_t>(padding >> 8));
  frame.push_back(static_cast<uint8_t>(padding));
  frame.insert(frame.end(), content.begin(), content.end());
  frame.resize(frame.size() + padding, 0);
  log::Debugln("XTLS Vision write padding: command=%d, payloadLen=%d, paddingLen=%d", int(command),
               int(size), int(padding));
  return frame;
}

FrameHeader ParseHeader(std::span<const uint8_t, kHeaderSize> b) {
  return {b[0], static_cast<uint16_t>(b[1] << 8 | b[2]), static_cast<uint16_t>(b[3] << 8 | b[4])};
}

std::vector<std::span<const uint8_t>> ReshapeChunk(std::span<const uint8_t> chunk) {
  std::vector<std::span<const uint8_t>> segments;
  while (chunk.size() >= kMaxSegment) {
    // The last application-data record start, when it lies where a segment may end.
    size_t cut = kMaxFrame / 2;
    auto found = std::find_end(chunk.begin(), chunk.end(), kApplicationDataPrefix.begin(),
                               kApplicationDataPrefix.end());
    if (found != chunk.end()) {
      const auto at = static_cast<size_t>(found - chunk.begin());
      if (at >= kFirstHeaderSize && at <= kMaxSegment) cut = at;
    }
    segments.push_back(chunk.first(cut));
    chunk = chunk.subspan(cut);
  }
  segments.push_back(chunk);
  return segments;
}

}  // namespace tarsel::transport::vless::vision

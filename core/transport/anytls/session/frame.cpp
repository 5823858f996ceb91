#include "transport/anytls/session/frame.h"

#include <algorithm>
#include <cassert>

namespace tarsel::transport::anytls::session {

std::optional<FrameHeader> ParseHeader(std::span<const uint8_t> in) {
  if (in.size() < kHeaderSize) return std::nullopt;
  FrameHeader h;
  h.command = in[0];
  h.stream_id = (uint32_t{in[1]} << 24) | (uint32_t{in[2]} << 16) | (uint32_t{in[3]} << 8) | in[4];
  h.length = static_cast<uint16_t>((in[5] << 8) | in[6]);
  return h;
}

void AppendFrame(std::vector<uint8_t>& out, uint8_t command, uint32_t stream_id,
                 std::span<const uint8_t> data) {
  assert(data.size() <= kMaxFrameData);
  const uint8_t header[kHeaderSize] = {command,
                                       static_cast<uint8_t>(stream_id >> 24),
                                       static_cast<uint8_t>(stream_id >> 16),
                                       static_cast<uint8_t>(stream_id >> 8),
                                       static_cast<uint8_t>(stream_id),
                                       static_cast<uint8_t>(data.size() >> 8),
                                       static_cast<uint8_t>(data.size())};
  out.insert(out.end(), header, header + kHeaderSize);
  out.insert(out.end(), data.begin(), data.end());
}

void AppendWaste(std::vector<uint8_t>& out, size_t length) {
  length = std::min(length, kMaxFrameData);
  const size_t at = out.size();
  AppendFrame(out, kCmdWaste, 0);
  out[at + 5] = static_cast<uint8_t>(length >> 8);
  out[at + 6] = static_cast<uint8_t>(length);
  out.resize(out.size() + length, 0);
}

std::vector<uint8_t> EncodeData(uint32_t stream_id, std::span<const uint8_t> data) {
  std::vector<uint8_t> out;
  out.reserve(data.size() + (data.size() / kMaxFrameData + 1) * kHeaderSize);
  while (!data.empty()) {
    const size_t n = std::min(data.size(), kMaxFrameData);
    AppendFrame(out, kCmdPsh, stream_id, data.first(n));
    data = data.subspan(n);
  }
  return out;
}

}  // namespace tarsel::transport::anytls::session

#pragma once
// The frames of a session: a 7-byte header (command, stream id, data length; big-endian)
// followed by the data.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarsel::transport::anytls::session {

enum Command : uint8_t {
  kCmdWaste = 0,     // padding, dropped
  kCmdSyn = 1,       // opens a stream
  kCmdPsh = 2,       // stream data
  kCmdFin = 3,       // closes a stream
  kCmdSettings = 4,  // client settings (key=value)
  kCmdAlert = 5,     // a message that ends the session
  kCmdUpdatePaddingScheme = 6,
  kCmdSynAck = 7,  // stream open acknowledged, or an error text
  kCmdHeartRequest = 8,
  kCmdHeartResponse = 9,
  kCmdServerSettings = 10,
};

inline constexpr size_t kHeaderSize = 7;
inline constexpr size_t kMaxFrameData = 65535;

struct FrameHeader {
  uint8_t command = 0;
  uint32_t stream_id = 0;
  uint16_t length = 0;
};

// The header at the start of `in`, or none when fewer than kHeaderSize bytes are there.
std::optional<FrameHeader> ParseHeader(std::span<const uint8_t> in);

// Appends one frame; data longer than kMaxFrameData is a programming fault.
void AppendFrame(std::vector<uint8_t>& out, uint8_t command, uint32_t stream_id,
                 std::span<const uint8_t> data = {});

// A frame of `length` zero data bytes.
void AppendWaste(std::vector<uint8_t>& out, size_t length);

// Stream data as PSH frames of at most kMaxFrameData bytes each, in one buffer.
std::vector<uint8_t> EncodeData(uint32_t stream_id, std::span<const uint8_t> data);

}  // namespace tarsel::transport::anytls::session

#pragma once
// The three mKCP segment kinds and their big-endian encodings. Every segment starts with the
// conversation id (2 bytes), the command byte and the option byte.
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace tarsel::transport::mkcp {

enum Command : uint8_t { kCmdAck = 0, kCmdData = 1, kCmdTerminate = 2, kCmdPing = 3 };
// Bit 0 of the option byte: the sender has closed its end and is still delivering its data.
inline constexpr uint8_t kOptionClose = 1;

struct DataSegment {
  uint16_t conv = 0;
  uint8_t option = 0;
  uint32_t timestamp = 0;
  uint32_t number = 0;
  uint32_t sending_next = 0;
  std::vector<uint8_t> payload{};
  // Sender's bookkeeping, never sent: clock at which it is due, and how often it went out.
  uint32_t timeout = 0;
  uint32_t transmit = 0;
};

struct AckSegment {
  uint16_t conv = 0;
  uint8_t option = 0;
  uint32_t receiving_window = 0;
  uint32_t receiving_next = 0;
  uint32_t timestamp = 0;
  std::vector<uint32_t> numbers;
};

// Terminate, ping, and any unknown command, which is handled like a ping.
struct CmdOnlySegment {
  uint16_t conv = 0;
  uint8_t cmd = kCmdPing;
  uint8_t option = 0;
  uint32_t sending_next = 0;
  uint32_t receiving_next = 0;
  uint32_t peer_rto = 0;
};

using Segment = std::variant<DataSegment, AckSegment, CmdOnlySegment>;

uint16_t ConversationOf(const Segment& s);
uint8_t CommandOf(const Segment& s);
size_t ByteSize(const Segment& s);
// Writes exactly ByteSize(s) bytes.
void Serialize(const Segment& s, uint8_t* out);

struct ParsedSegment {
  Segment segment;
  size_t consumed;  // bytes of the input the segment took
};
// One segment from the front of `b`, or nothing when it does not parse.
std::optional<ParsedSegment> ReadSegment(std::span<const uint8_t> b);

}  // namespace tarsel::transport::mkcp

#pragma once
// Mux.Cool frames, the multiplexing of the V2 family ("v1.mux.cool"): a u16 big-endian
// metadata length, the metadata (u16 session id, status, option; a New frame adds the network
// byte, the port and the address, port first), then, when the option has the data bit, a u16
// big-endian length and the data. A UDP session's data frames carry one datagram each.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "transport/layer/frame_buffer.h"
#include "transport/socks5/addr.h"

namespace tarsel::transport::muxcool {

enum class Status : uint8_t { kNew = 1, kKeep = 2, kEnd = 3, kKeepAlive = 4 };
enum class Network : uint8_t { kTCP = 1, kUDP = 2 };
// The byte a frame's metadata carries for a status or a network.
constexpr uint8_t WireByte(Status s) {
  return static_cast<uint8_t>(s);
}
constexpr uint8_t WireByte(Network n) {
  return static_cast<uint8_t>(n);
}
inline constexpr uint8_t kOptionData = 0x01;
inline constexpr uint8_t kOptionError = 0x02;
// The longest data part a frame may carry here (the protocol's length field allows 65535).
inline constexpr size_t kMaxData = 65535;
inline constexpr size_t kMaxMetadata = 512;

struct Frame {
  uint16_t session = 0;
  Status status = Status::kKeep;
  uint8_t option = 0;
  // New frames (and UDP Keep frames that name an address): where the session goes.
  Network network = Network::kTCP;
  std::optional<socks5::Addr> target;
  std::vector<uint8_t> data;
};

// Incremental reader like the stream multiplexers': Feed bytes, take whole frames with Next.
class FrameReader : public layer::FrameBuffer {
 public:
  std::optional<Frame> Next();
};

// Appends v as a u16 big-endian field (the lengths, the session id and the port).
void PutU16(std::vector<uint8_t>& out, size_t v);

// One whole frame. `target` is written for New frames and, when given, for UDP Keep frames.
std::vector<uint8_t> EncodeFrame(const Frame& f);

}  // namespace tarsel::transport::muxcool

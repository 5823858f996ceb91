#pragma once
// Control packets: resets, acknowledgements and the packets that carry the TLS stream, plain
// or through a control-channel protection.
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "common/errors/result.h"
#include "transport/openvpn/opcode.h"

namespace tarsel::transport::openvpn {

inline constexpr size_t kControlHeaderSize = 9;  // first byte and session id
inline constexpr size_t kMaxAckIDs = 8;

// A control-channel protection (tls-auth, tls-crypt, tls-crypt-v2).
class ControlCryptor {
 public:
  virtual ~ControlCryptor() = default;
  struct Unwrapped {
    std::vector<uint8_t> header;
    uint32_t packet_id = 0;
    uint32_t time = 0;
    std::vector<uint8_t> plain;
  };
  // The whole protected packet; header is the 9-byte packet header.
  virtual Result<std::vector<uint8_t>> Wrap(std::span<const uint8_t> header, uint32_t packet_id,
                                            uint32_t time,
                                            std::span<const uint8_t> plain) const = 0;
  virtual Result<Unwrapped> Unwrap(std::span<const uint8_t> packet) const = 0;
};

struct ControlPacket {
  Opcode opcode = Opcode::kControlV1;
  uint8_t key_id = 0;
  SessionID local_session{};
  std::vector<uint32_t> ack_ids;
  SessionID ack_remote_session{};
  uint32_t message_id = 0;
  std::vector<uint8_t> payload;
  // Set on soft resets when the control channel accepts them; never on the wire.
  std::chrono::system_clock::time_point received_at{};

  // Everything after the 9-byte header.
  Result<std::vector<uint8_t>> EncodePlain() const;
  // The packet as it goes on the wire; packet_id and time are used only by a cryptor.
  Result<std::vector<uint8_t>> Encode(const ControlCryptor* cryptor, uint32_t packet_id,
                                      uint32_t time) const;
};

struct ControlPlain {
  std::vector<uint32_t> ack_ids;
  SessionID ack_remote_session{};
  uint32_t message_id = 0;
  std::vector<uint8_t> payload;
};
Result<ControlPlain> DecodeControlPlain(Opcode op, std::span<const uint8_t> body);

struct DecodedControlPacket {
  ControlPacket packet;
  uint32_t packet_id = 0;
  uint32_t time = 0;
};
// Without a cryptor packet_id and time are 0.
Result<DecodedControlPacket> DecodeControlPacket(const ControlCryptor* cryptor,
                                                 std::span<const uint8_t> packet);

}  // namespace tarsel::transport::openvpn

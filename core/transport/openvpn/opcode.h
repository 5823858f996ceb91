#pragma once
// The first byte of every OpenVPN packet (opcode and key id) and the 8-byte session id.
#include <array>
#include <cstdint>
#include <string_view>

#include "common/errors/result.h"

namespace tarsel::transport::openvpn {

enum class Opcode : uint8_t {
  kControlHardResetClientV1 = 1,
  kControlHardResetServerV1 = 2,
  kControlSoftResetV1 = 3,
  kControlV1 = 4,
  kAckV1 = 5,
  kDataV1 = 6,
  kControlHardResetClientV2 = 7,
  kControlHardResetServerV2 = 8,
  kDataV2 = 9,
  kControlHardResetClientV3 = 10,
  kControlWkcV1 = 11,
};

// "P_CONTROL_V1" and the like; "P_UNKNOWN" for 0 and 12 upwards.
std::string_view String(Opcode op);
bool IsControl(Opcode op);
bool HasMessageID(Opcode op);

// True when a packet starting with this byte is a control packet (the byte's top five bits
// name a control opcode); every other first byte starts a data packet.
inline bool IsControlFirstByte(uint8_t b) {
  return IsControl(static_cast<Opcode>(b >> 3));
}

inline uint8_t opcodeKeyID(Opcode op, uint8_t key) {
  return static_cast<uint8_t>((static_cast<uint8_t>(op) << 3) | (key & 7));
}
struct OpcodeKeyID {
  Opcode opcode;
  uint8_t key_id;
};
inline OpcodeKeyID parseOpcodeKeyID(uint8_t b) {
  return {static_cast<Opcode>(b >> 3), uint8_t(b & 7)};
}

// Renegotiations cycle through 1..7; key id 0 belongs to the first TLS session only.
inline uint8_t NextKeyID(uint8_t k) {
  const uint8_t next = static_cast<uint8_t>((k + 1) % 8);
  return next == 0 ? 1 : next;
}

using SessionID = std::array<uint8_t, 8>;

inline bool IsZero(const SessionID& s) {
  for (uint8_t b : s)
    if (b != 0) return false;
  return true;
}

// 8 bytes from the system's cryptographic random source.
Result<SessionID> NewSessionID();

}  // namespace tarsel::transport::openvpn

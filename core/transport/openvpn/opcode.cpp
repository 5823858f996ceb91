/*
 * Answers from one table, indexed by opcode value, what a packet kind is called and whether it is
 * control, and draws random session ids.
 */
#include "transport/openvpn/opcode.h"

#include <openssl/rand.h>

#include <iterator>

namespace tarsel::transport::openvpn {

namespace {

struct OpcodeInfo {
  std::string_view name;
  bool control;
};

// By opcode value; 0 is none.
constexpr OpcodeInfo kOpcodes[] = {
    {"P_UNKNOWN", false},
    {"P_CONTROL_HARD_RESET_CLIENT_V1", true},
    {"P_CONTROL_HARD_RESET_SERVER_V1", true},
    {"P_CONTROL_SOFT_RESET_V1", true},
    {"P_CONTROL_V1", true},
    {"P_ACK_V1", true},
    {"P_DATA_V1", false},
    {"P_CONTROL_HARD_RESET_CLIENT_V2", true},
    {"P_CONTROL_HARD_RESET_SERVER_V2", true},
    {"P_DATA_V2", false},
    {"P_CONTROL_HARD_RESET_CLIENT_V3", true},
    {"P_CONTROL_WKC_V1", true},
};

const OpcodeInfo& Info(Opcode op) {
  const auto i = static_cast<size_t>(op);
  // The five opcode bits of a packet can hold 0 to 31; 12 and up fall back to entry 0 and so count
  // as not control.
  return i < std::size(kOpcodes) ? kOpcodes[i] : kOpcodes[0];
}

}  // namespace

std::string_view String(Opcode op) {
  return Info(op).name;
}

bool IsControl(Opcode op) {
  return Info(op).control;
}

bool HasMessageID(Opcode op) {
  // An acknowledgement is a control packet but carries no message id of its own.
  return IsControl(op) && op != Opcode::kAckV1;
}

Result<SessionID> NewSessionID() {
  SessionID id{};
  if (RAND_bytes(id.data(), static_cast<int>(id.size())) != 1)
    return Error::New("openvpn: system random source failed");
  return id;
}

}  // namespace tarsel::transport::openvpn

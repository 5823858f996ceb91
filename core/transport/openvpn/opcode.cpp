#include "transport/openvpn/opcode.h"

#include <openssl/rand.h>

namespace tarsel::transport::openvpn {

std::string_view String(Opcode op) {
  switch (op) {
    case Opcode::kControlHardResetClientV1:
      return "P_CONTROL_HARD_RESET_CLIENT_V1";
    case Opcode::kControlHardResetServerV1:
      return "P_CONTROL_HARD_RESET_SERVER_V1";
    case Opcode::kControlSoftResetV1:
      return "P_CONTROL_SOFT_RESET_V1";
    case Opcode::kControlV1:
      return "P_CONTROL_V1";
    case Opcode::kAckV1:
      return "P_ACK_V1";
    case Opcode::kDataV1:
      return "P_DATA_V1";
    case Opcode::kControlHardResetClientV2:
      return "P_CONTROL_HARD_RESET_CLIENT_V2";
    case Opcode::kControlHardResetServerV2:
      return "P_CONTROL_HARD_RESET_SERVER_V2";
    case Opcode::kDataV2:
      return "P_DATA_V2";
    case Opcode::kControlHardResetClientV3:
      return "P_CONTROL_HARD_RESET_CLIENT_V3";
    case Opcode::kControlWkcV1:
      return "P_CONTROL_WKC_V1";
  }
  return "P_UNKNOWN";
}

bool IsControl(Opcode op) {
  switch (op) {
    case Opcode::kControlHardResetClientV1:
    case Opcode::kControlHardResetServerV1:
    case Opcode::kControlSoftResetV1:
    case Opcode::kControlV1:
    case Opcode::kAckV1:
    case Opcode::kControlHardResetClientV2:
    case Opcode::kControlHardResetServerV2:
    case Opcode::kControlHardResetClientV3:
    case Opcode::kControlWkcV1:
      return true;
    default:
      return false;
  }
}

bool HasMessageID(Opcode op) {
  return IsControl(op) && op != Opcode::kAckV1;
}

Result<SessionID> NewSessionID() {
  SessionID id{};
  if (RAND_bytes(id.data(), static_cast<int>(id.size())) != 1)
    return Error::New("openvpn: system random source failed");
  return id;
}

}  // namespace tarsel::transport::openvpn

#include "transport/mieru/metadata.h"

namespace tarsel::transport::mieru {

namespace {

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t Get32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

bool IsSessionType(ProtocolType t) {
  return t >= ProtocolType::kOpenSessionRequest && t <= ProtocolType::kCloseSessionResponse;
}
bool IsLowEntropyType(ProtocolType t) {
  return t == ProtocolType::kLowEntropyDataClientToServer ||
         t == ProtocolType::kLowEntropyDataServerToClient;
}
bool IsDataType(ProtocolType t) {
  return t == ProtocolType::kDataClientToServer || t == ProtocolType::kDataServerToClient ||
         IsLowEntropyType(t);
}
bool IsAckType(ProtocolType t) {
  return t == ProtocolType::kAckClientToServer || t == ProtocolType::kAckServerToClient;
}

bool SentBy(ProtocolType t, Role sender) {
  switch (t) {
    case ProtocolType::kOpenSessionRequest:
      return sender == Role::kClient;
    case ProtocolType::kOpenSessionResponse:
      return sender == Role::kServer;
    case ProtocolType::kCloseSessionRequest:
    case ProtocolType::kCloseSessionResponse:
      return true;
    default:
      return t == DataType(sender) || t == LowEntropyDataType(sender) || t == AckType(sender);
  }
}

ProtocolType DataType(Role sender) {
  return sender == Role::kClient ? ProtocolType::kDataClientToServer
                                 : ProtocolType::kDataServerToClient;
}
ProtocolType LowEntropyDataType(Role sender) {
  return sender == Role::kClient ? ProtocolType::kLowEntropyDataClientToServer
                                 : ProtocolType::kLowEntropyDataServerToClient;
}
ProtocolType AckType(Role sender) {
  return sender == Role::kClient ? ProtocolType::kAckClientToServer
                                 : ProtocolType::kAckServerToClient;
}

std::array<uint8_t, kMetadataSize> EncodeMetadata(const Metadata& m) {
  std::array<uint8_t, kMetadataSize> b{};
  uint8_t* p = b.data();
  p[0] = static_cast<uint8_t>(m.type);
  Put32(p + 2, m.timestamp_minutes);
  Put32(p + 6, m.session_id);
  Put32(p + 10, m.sequence);
  if (IsSessionType(m.type)) {
    p[14] = m.status;
    Put16(p + 15, m.payload_length);
    p[17] = m.suffix_length;
    return b;
  }
  Put32(p + 14, m.unack_sequence);
  Put16(p + 18, m.window);
  p[20] = m.fragment_number;
  p[21] = m.prefix_length;
  Put16(p + 22, m.payload_length);
  p[24] = m.suffix_length;
  if (IsLowEntropyType(m.type)) {
    p[1] = m.low_entropy.mode;
    Put32(p + 25, m.low_entropy.half_mask);
    Put16(p + 29, m.low_entropy.extracted_length);
    p[31] = m.low_entropy.rotation;
  }
  return b;
}

Result<Metadata> DecodeMetadata(std::span<const uint8_t, kMetadataSize> b) {
  const uint8_t* p = b.data();
  if (p[0] < 2 || p[0] > 11) return Errorf("unknown protocol type %d", int{p[0]});
  Metadata m;
  m.type = static_cast<ProtocolType>(p[0]);
  m.timestamp_minutes = Get32(p + 2);
  m.session_id = Get32(p + 6);
  m.sequence = Get32(p + 10);
  if (IsSessionType(m.type)) {
    m.status = p[14];
    m.payload_length = Get16(p + 15);
    m.suffix_length = p[17];
    if (m.payload_length > kMaxSessionPayload)
      return Errorf("session segment payload of %d bytes is above %d", int{m.payload_length},
                    int{kMaxSessionPayload});
    return m;
  }
  m.unack_sequence = Get32(p + 14);
  m.window = Get16(p + 18);
  m.fragment_number = p[20];
  m.prefix_length = p[21];
  m.payload_length = Get16(p + 22);
  m.suffix_length = p[24];
  if (IsLowEntropyType(m.type)) {
    m.low_entropy.mode = p[1];
    m.low_entropy.half_mask = Get32(p + 25);
    m.low_entropy.extracted_length = Get16(p + 29);
    m.low_entropy.rotation = p[31];
  }
  return m;
}

uint32_t TimestampMinutes(int64_t unix_seconds) {
  return static_cast<uint32_t>(unix_seconds / 60);
}

}  // namespace tarsel::transport::mieru

/*
 * Turns control packets into bytes and back. The encoder builds the body first, then either hands
 * header and body to a cryptor or joins them as they are; the decoder reverses this, and both
 * directions refuse opcodes that are not control opcodes. The body is an ack count, the acked ids,
 * a remote session id if there are acks, then a message id and payload for opcodes that have one.
 */
#include "transport/openvpn/control_packet.h"

#include <algorithm>

#include "transport/openvpn/wire.h"

namespace tarsel::transport::openvpn {

namespace {

Error NotControl(Opcode op) {
  return Errorf("opcode %s is not a control opcode", String(op));
}

}  // namespace

Result<std::vector<uint8_t>> ControlPacket::EncodePlain() const {
  if (!IsControl(opcode)) return NotControl(opcode);
  // The limit matches the decoder's and keeps the count within its single byte.
  if (ack_ids.size() > kMaxAckIDs) return Errorf("too many ack ids: %d", ack_ids.size());
  std::vector<uint8_t> out;
  out.reserve(1 + 4 * ack_ids.size() + 8 + 4 + payload.size());
  out.push_back(static_cast<uint8_t>(ack_ids.size()));
  for (uint32_t id : ack_ids)
    AppendU32(out, id);
  // The session id goes out only with at least one ack, because the decoder takes the count as its
  // sole sign that those 8 bytes follow.
  if (!ack_ids.empty()) out.insert(out.end(), ack_remote_session.begin(), ack_remote_session.end());
  if (HasMessageID(opcode)) {
    AppendU32(out, message_id);
    out.insert(out.end(), payload.begin(), payload.end());
  }
  return out;
}

Result<std::vector<uint8_t>> ControlPacket::Encode(const ControlCryptor* cryptor,
                                                   uint32_t packet_id, uint32_t time) const {
  auto body = EncodePlain();
  if (!body) return body.error();
  std::vector<uint8_t> header;
  header.reserve(kControlHeaderSize + body->size());
  header.push_back(opcodeKeyID(opcode, key_id));
  header.insert(header.end(), local_session.begin(), local_session.end());
  if (cryptor) return cryptor->Wrap(header, packet_id, time, *body);
  header.insert(header.end(), body->begin(), body->end());
  return header;
}

// Does not check that op is a control opcode; DecodeControlPacket does so first. Each length check
// covers the next read, so off never passes body.size() and the unsigned subtractions cannot wrap.
Result<ControlPlain> DecodeControlPlain(Opcode op, std::span<const uint8_t> body) {
  if (body.empty()) return Error::New("control payload too short");
  const size_t count = body[0];
  if (count > kMaxAckIDs) return Errorf("control ack array exceeds %d entries", kMaxAckIDs);
  if (body.size() < 1 + 4 * count) return Error::New("control ack array truncated");
  ControlPlain out;
  size_t off = 1;
  for (size_t i = 0; i < count; ++i, off += 4)
    out.ack_ids.push_back(ReadU32(body.data() + off));
  if (count > 0) {
    if (body.size() - off < 8) return Error::New("control ack remote session truncated");
    std::copy_n(body.data() + off, 8, out.ack_remote_session.begin());
    off += 8;
  }
  if (HasMessageID(op)) {
    if (body.size() - off < 4) return Error::New("control message id truncated");
    out.message_id = ReadU32(body.data() + off);
    off += 4;
    out.payload.assign(body.begin() + static_cast<ptrdiff_t>(off), body.end());
    return out;
  }
  // An ack ends after its ids and session, so with count 1 the body must be exactly 1 + 4 + 8 = 13
  // bytes.
  if (off != body.size()) return Error::New("ack packet has trailing payload");
  return out;
}

Result<DecodedControlPacket> DecodeControlPacket(const ControlCryptor* cryptor,
                                                 std::span<const uint8_t> packet) {
  DecodedControlPacket out;
  std::vector<uint8_t> header;
  std::vector<uint8_t> body;
  if (cryptor) {
    auto u = cryptor->Unwrap(packet);
    if (!u) return u.error();
    if (u->header.size() != kControlHeaderSize)
      return Errorf("invalid control header length %d", u->header.size());
    header = std::move(u->header);
    body = std::move(u->plain);
    out.packet_id = u->packet_id;
    out.time = u->time;
  } else {
    // The extra byte is the ack count, present even when it is zero.
    if (packet.size() < kControlHeaderSize + 1) return Error::New("control packet too short");
    header.assign(packet.begin(), packet.begin() + kControlHeaderSize);
    body.assign(packet.begin() + kControlHeaderSize, packet.end());
  }
  // Both branches above leave a 9-byte header, so reading its first byte and the 8 session bytes
  // stays in range.
  const auto [op, key] = parseOpcodeKeyID(header[0]);
  if (!IsControl(op)) return NotControl(op);
  auto plain = DecodeControlPlain(op, body);
  if (!plain) return plain.error();
  ControlPacket& p = out.packet;
  p.opcode = op;
  p.key_id = key;
  std::copy_n(header.begin() + 1, 8, p.local_session.begin());
  p.ack_ids = std::move(plain->ack_ids);
  p.ack_remote_session = plain->ack_remote_session;
  p.message_id = plain->message_id;
  p.payload = std::move(plain->payload);
  return out;
}

}  // namespace tarsel::transport::openvpn

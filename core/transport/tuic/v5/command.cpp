/*
 * Encoders append a head and then the big-endian fields to the caller's buffer, keeping what it
 * already holds. Decoders get the bytes after the head, check the head's type, and answer with a
 * value, a total byte count to wait for, or an error. They keep nothing between calls, so
 * ReadDecoded can call one again with a longer buffer and it parses from the start.
 */
#include "transport/tuic/v5/command.h"

#include "common/strfmt/sprintf.h"

namespace tarsel::transport::tuic::v5 {

std::string CommandTypeString(uint8_t type) {
  switch (type) {
    case kAuthenticate:
      return "Authenticate";
    case kConnect:
      return "Connect";
    case kPacket:
      return "Packet";
    case kDissociate:
      return "Dissociate";
    case kHeartbeat:
      return "Heartbeat";
    default:
      return Sprintf("UnknowCommand: %#x", static_cast<unsigned>(type));
  }
}

namespace {

// Needs off + 1 to lie within b, because the span's index is not checked; the decoders test the
// length first. Bytes 0x12 0x34 give 0x1234.
uint16_t GetU16(std::span<const uint8_t> b, size_t off) {
  return static_cast<uint16_t>(b[off] << 8 | b[off + 1]);
}

}  // namespace

void AppendHeartbeat(std::vector<uint8_t>& out) {
  AppendHead(out, kVersion, kHeartbeat);
}

void AppendTo(std::vector<uint8_t>& out, const Authenticate& c) {
  AppendHead(out, kVersion, kAuthenticate);
  out.insert(out.end(), c.uuid.begin(), c.uuid.end());
  out.insert(out.end(), c.token.begin(), c.token.end());
}

void AppendTo(std::vector<uint8_t>& out, const Connect& c) {
  AppendHead(out, kVersion, kConnect);
  c.addr.AppendTo(out);
}

void AppendTo(std::vector<uint8_t>& out, const Packet& c) {
  AppendHead(out, kVersion, kPacket);
  AppendU16(out, c.assoc_id);
  AppendU16(out, c.pkt_id);
  out.push_back(c.frag_total);
  out.push_back(c.frag_id);
  // The cast keeps only the low 16 bits, hence the limit on the data's length.
  AppendU16(out, static_cast<uint16_t>(c.data.size()));
  c.addr.AppendTo(out);
  out.insert(out.end(), c.data.begin(), c.data.end());
}

void AppendTo(std::vector<uint8_t>& out, const Dissociate& c) {
  AppendHead(out, kVersion, kDissociate);
  AppendU16(out, c.assoc_id);
}

Decoded<Authenticate> DecodeAuthenticateWithHead(CommandHead h, std::span<const uint8_t> body) {
  using D = Decoded<Authenticate>;
  if (h.type != kAuthenticate) return D::Fail(WrongCommandType(CommandTypeString(h.type)));
  // The head's two bytes are already consumed, which leaves 48: 16 of UUID and 32 of token.
  constexpr size_t kBody = Authenticate::kBytesLen - 2;
  if (body.size() < kBody) return D::Need(kBody);
  Authenticate a;
  std::copy_n(body.begin(), a.uuid.size(), a.uuid.begin());
  std::copy_n(body.begin() + a.uuid.size(), a.token.size(), a.token.begin());
  return D::Done(a, kBody);
}

Decoded<Connect> DecodeConnectWithHead(CommandHead h, std::span<const uint8_t> body) {
  using D = Decoded<Connect>;
  if (h.type != kConnect) return D::Fail(WrongCommandType(CommandTypeString(h.type)));
  Decoded<Address> a = DecodeAddress(body);
  if (!a.value) return D::Need(a.need);
  return D::Done(Connect{std::move(*a.value)}, a.used);
}

Decoded<Packet> DecodePacketWithHead(CommandHead h, std::span<const uint8_t> body) {
  using D = Decoded<Packet>;
  if (h.type != kPacket) return D::Fail(WrongCommandType(CommandTypeString(h.type)));
  // The fields ahead of the address: 2 + 2 + 1 + 1 + 2 bytes.
  constexpr size_t kFixed = 8;
  if (body.size() < kFixed) return D::Need(kFixed);
  Decoded<Address> a = DecodeAddress(body.subspan(kFixed));
  // The address decoder counts from the address, while need counts from the start of the body, so
  // the fixed part is added back.
  if (!a.value) return D::Need(kFixed + a.need);
  const size_t size = GetU16(body, 6);
  // With a 19-byte IPv6 address and SIZE 100 this is 8 + 19 + 100 = 127; bytes beyond it are not
  // touched.
  const size_t total = kFixed + a.used + size;
  if (body.size() < total) return D::Need(total);
  Packet p;
  p.assoc_id = GetU16(body, 0);
  p.pkt_id = GetU16(body, 2);
  p.frag_total = body[4];
  p.frag_id = body[5];
  p.addr = std::move(*a.value);
  const auto data = body.subspan(kFixed + a.used, size);
  p.data.assign(data.begin(), data.end());
  return D::Done(std::move(p), total);
}

Decoded<Dissociate> DecodeDissociateWithHead(CommandHead h, std::span<const uint8_t> body) {
  using D = Decoded<Dissociate>;
  if (h.type != kDissociate) return D::Fail(WrongCommandType(CommandTypeString(h.type)));
  if (body.size() < 2) return D::Need(2);
  return D::Done(Dissociate{GetU16(body, 0)}, 2);
}

}  // namespace tarsel::transport::tuic::v5

/*
 * Turns version 4 commands into bytes and back, borrowing the head, the address codec and the
 * 16-bit writer of version 5. An encoder appends the two-byte head and then the body to the
 * caller's buffer. A decoder gets the head separately, checks its type and then looks at the body
 * alone. A short body is answered with Need, whose number counts from the start of the body; a
 * complete one with Done, which carries the value and the bytes used.
 */
#include "transport/tuic/v4/command.h"

#include "common/crypto/blake3.h"
#include "common/strfmt/sprintf.h"
#include "transport/tuic/v5/command.h"

namespace tarsel::transport::tuic::v4 {

using v5::AddressTypes;
using v5::DecodeAddress;

// Version 5 would print 0xff as "UnknowCommand: 0xff", so Response is caught before delegating.
std::string CommandTypeString(uint8_t type) {
  return type == kResponse ? "Response" : v5::CommandTypeString(type);
}

namespace {

// High half first: 0x01020304 goes out as 0x0102, then 0x0304.
void PutU32V4(std::vector<uint8_t>& out, uint32_t v) {
  v5::AppendU16(out, static_cast<uint16_t>(v >> 16));
  v5::AppendU16(out, static_cast<uint16_t>(v));
}

uint32_t GetU32V4(std::span<const uint8_t> b) {
  // Widened before the shift, because a uint8_t is promoted to signed int and 0x80 << 24 would
  // reach its sign bit. The caller must have checked for four bytes.
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

}  // namespace

void AppendHeartbeat(std::vector<uint8_t>& out) {
  v5::AppendHead(out, kVersion, kHeartbeat);
}

void AppendTo(std::vector<uint8_t>& out, const Authenticate& c) {
  v5::AppendHead(out, kVersion, kAuthenticate);
  out.insert(out.end(), c.token.begin(), c.token.end());
}

void AppendTo(std::vector<uint8_t>& out, const Connect& c) {
  v5::AppendHead(out, kVersion, kConnect);
  c.addr.AppendTo(out, AddressTypes::kWithoutNone);
}

void AppendTo(std::vector<uint8_t>& out, const Packet& c) {
  v5::AppendHead(out, kVersion, kPacket);
  PutU32V4(out, c.assoc_id);
  // LEN counts the data alone but stands before the address, so a reader must parse the address to
  // find where the data begins.
  v5::AppendU16(out, static_cast<uint16_t>(c.data.size()));
  c.addr.AppendTo(out, AddressTypes::kWithoutNone);
  out.insert(out.end(), c.data.begin(), c.data.end());
}

void AppendTo(std::vector<uint8_t>& out, const Dissociate& c) {
  v5::AppendHead(out, kVersion, kDissociate);
  PutU32V4(out, c.assoc_id);
}

void AppendTo(std::vector<uint8_t>& out, const Response& c) {
  v5::AppendHead(out, kVersion, kResponse);
  out.push_back(c.reply);
}

Decoded<Authenticate> DecodeAuthenticateWithHead(CommandHead h, std::span<const uint8_t> body) {
  using D = Decoded<Authenticate>;
  if (h.type != kAuthenticate) return D::Fail(v5::WrongCommandType(CommandTypeString(h.type)));
  Authenticate a;
  if (body.size() < a.token.size()) return D::Need(a.token.size());
  std::copy_n(body.begin(), a.token.size(), a.token.begin());
  return D::Done(a, a.token.size());
}

Decoded<Connect> DecodeConnectWithHead(CommandHead h, std::span<const uint8_t> body) {
  using D = Decoded<Connect>;
  if (h.type != kConnect) return D::Fail(v5::WrongCommandType(CommandTypeString(h.type)));
  Decoded<Address> a = DecodeAddress(body, AddressTypes::kWithoutNone);
  // DecodeAddress reports either a value or a need, so passing the need on covers the other
  // outcome.
  if (!a.value) return D::Need(a.need);
  return D::Done(Connect{std::move(*a.value)}, a.used);
}

Decoded<Packet> DecodePacketWithHead(CommandHead h, std::span<const uint8_t> body) {
  using D = Decoded<Packet>;
  if (h.type != kPacket) return D::Fail(v5::WrongCommandType(CommandTypeString(h.type)));
  constexpr size_t kFixed = 6;
  if (body.size() < kFixed) return D::Need(kFixed);
  Decoded<Address> a = DecodeAddress(body.subspan(kFixed), AddressTypes::kWithoutNone);
  // The address decoder counts from its own start, so the fixed bytes are added back: with nothing
  // after them it needs 1 and this asks for 7.
  if (!a.value) return D::Need(kFixed + a.need);
  const size_t len = size_t{body[4]} << 8 | body[5];
  // With an IPv4 address (7 bytes) and 3 bytes of data this is 6 + 7 + 3 = 16.
  const size_t total = kFixed + a.used + len;
  if (body.size() < total) return D::Need(total);
  Packet p;
  p.assoc_id = GetU32V4(body);
  p.addr = std::move(*a.value);
  const auto data = body.subspan(kFixed + a.used, len);
  p.data.assign(data.begin(), data.end());
  return D::Done(std::move(p), total);
}

Decoded<Dissociate> DecodeDissociateWithHead(CommandHead h, std::span<const uint8_t> body) {
  using D = Decoded<Dissociate>;
  if (h.type != kDissociate) return D::Fail(v5::WrongCommandType(CommandTypeString(h.type)));
  if (body.size() < 4) return D::Need(4);
  return D::Done(Dissociate{GetU32V4(body)}, 4);
}

Decoded<Response> DecodeResponseWithHead(CommandHead h, std::span<const uint8_t> body) {
  using D = Decoded<Response>;
  if (h.type != kResponse) return D::Fail(v5::WrongCommandType(CommandTypeString(h.type)));
  // Any reply byte decodes; Response::Succeeded() later counts all but 0xff as success.
  if (body.empty()) return D::Need(1);
  return D::Done(Response{body[0]}, 1);
}

std::array<uint8_t, 32> GenTKN(std::string_view token) {
  return common::crypto::Blake3::Hash(
      std::span(reinterpret_cast<const uint8_t*>(token.data()), token.size()));
}

}  // namespace tarsel::transport::tuic::v4

#include "transport/tuic/v4/command.h"

#include "common/crypto/blake3.h"
#include "common/strfmt/sprintf.h"

namespace tarsel::transport::tuic::v4 {

namespace nc = common::net::conn;
using v5::AddressTypes;
using v5::DecodeAddress;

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
    case kResponse:
      return "Response";
    default:
      return Sprintf("UnknowCommand: %#x", static_cast<unsigned>(type));
  }
}

namespace {

void PutU16V4(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void PutU32V4(std::vector<uint8_t>& out, uint32_t v) {
  PutU16V4(out, static_cast<uint16_t>(v >> 16));
  PutU16V4(out, static_cast<uint16_t>(v));
}

uint32_t GetU32V4(std::span<const uint8_t> b) {
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

void PutHeadV4(std::vector<uint8_t>& out, uint8_t type) {
  out.push_back(kVersion);
  out.push_back(type);
}

Error WrongTypeV4(CommandHead h) {
  return Errorf("error command type: %s", CommandTypeString(h.type));
}

}  // namespace

void AppendHeartbeat(std::vector<uint8_t>& out) {
  PutHeadV4(out, kHeartbeat);
}

void AppendTo(std::vector<uint8_t>& out, const Authenticate& c) {
  PutHeadV4(out, kAuthenticate);
  out.insert(out.end(), c.token.begin(), c.token.end());
}

void AppendTo(std::vector<uint8_t>& out, const Connect& c) {
  PutHeadV4(out, kConnect);
  c.addr.AppendTo(out, AddressTypes::kWithoutNone);
}

void AppendTo(std::vector<uint8_t>& out, const Packet& c) {
  PutHeadV4(out, kPacket);
  PutU32V4(out, c.assoc_id);
  PutU16V4(out, static_cast<uint16_t>(c.data.size()));
  c.addr.AppendTo(out, AddressTypes::kWithoutNone);
  out.insert(out.end(), c.data.begin(), c.data.end());
}

void AppendTo(std::vector<uint8_t>& out, const Dissociate& c) {
  PutHeadV4(out, kDissociate);
  PutU32V4(out, c.assoc_id);
}

void AppendTo(std::vector<uint8_t>& out, const Response& c) {
  PutHeadV4(out, kResponse);
  out.push_back(c.reply);
}

Decoded<Authenticate> DecodeAuthenticateWithHead(CommandHead h, std::span<const uint8_t> body) {
  using D = Decoded<Authenticate>;
  if (h.type != kAuthenticate) return D::Fail(WrongTypeV4(h));
  Authenticate a;
  if (body.size() < a.token.size()) return D::Need(a.token.size());
  std::copy_n(body.begin(), a.token.size(), a.token.begin());
  return D::Done(a, a.token.size());
}

Decoded<Connect> DecodeConnectWithHead(CommandHead h, std::span<const uint8_t> body) {
  using D = Decoded<Connect>;
  if (h.type != kConnect) return D::Fail(WrongTypeV4(h));
  Decoded<Address> a = DecodeAddress(body, AddressTypes::kWithoutNone);
  if (!a.value) return D::Need(a.need);
  return D::Done(Connect{std::move(*a.value)}, a.used);
}

Decoded<Packet> DecodePacketWithHead(CommandHead h, std::span<const uint8_t> body) {
  using D = Decoded<Packet>;
  if (h.type != kPacket) return D::Fail(WrongTypeV4(h));
  constexpr size_t kFixed = 6;
  if (body.size() < kFixed) return D::Need(kFixed);
  Decoded<Address> a = DecodeAddress(body.subspan(kFixed), AddressTypes::kWithoutNone);
  if (!a.value) return D::Need(kFixed + a.need);
  const size_t len = size_t{body[4]} << 8 | body[5];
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
  if (h.type != kDissociate) return D::Fail(WrongTypeV4(h));
  if (body.size() < 4) return D::Need(4);
  return D::Done(Dissociate{GetU32V4(body)}, 4);
}

Decoded<Response> DecodeResponseWithHead(CommandHead h, std::span<const uint8_t> body) {
  using D = Decoded<Response>;
  if (h.type != kResponse) return D::Fail(WrongTypeV4(h));
  if (body.empty()) return D::Need(1);
  return D::Done(Response{body[0]}, 1);
}

Result<CommandHead> DecodeCommandHead(std::span<const uint8_t> bytes) {
  if (bytes.size() < 2) return bytes.empty() ? nc::kEOF : v5::kErrShortDatagram;
  return CommandHead{bytes[0], bytes[1]};
}

Result<Packet> DecodePacket(std::span<const uint8_t> datagram) {
  Result<CommandHead> h = DecodeCommandHead(datagram);
  if (!h) return h.error();
  return v5::DecodeAll<Packet>(
      datagram.subspan(2), [&](std::span<const uint8_t> b) { return DecodePacketWithHead(*h, b); });
}

nc::Task<Result<CommandHead>> ReadCommandHead(nc::Conn& c) {
  uint8_t b[2];
  Error err = co_await socks5::ReadFull(c, b);
  if (err) co_return err;
  co_return CommandHead{b[0], b[1]};
}

nc::Task<Result<Authenticate>> ReadAuthenticateWithHead(CommandHead h, nc::Conn& c) {
  return v5::ReadDecoded<Authenticate>(
      c, [h](std::span<const uint8_t> b) { return DecodeAuthenticateWithHead(h, b); });
}

nc::Task<Result<Connect>> ReadConnectWithHead(CommandHead h, nc::Conn& c) {
  return v5::ReadDecoded<Connect>(
      c, [h](std::span<const uint8_t> b) { return DecodeConnectWithHead(h, b); });
}

nc::Task<Result<Packet>> ReadPacketWithHead(CommandHead h, nc::Conn& c) {
  return v5::ReadDecoded<Packet>(
      c, [h](std::span<const uint8_t> b) { return DecodePacketWithHead(h, b); });
}

nc::Task<Result<Dissociate>> ReadDissociateWithHead(CommandHead h, nc::Conn& c) {
  return v5::ReadDecoded<Dissociate>(
      c, [h](std::span<const uint8_t> b) { return DecodeDissociateWithHead(h, b); });
}

nc::Task<Result<Response>> ReadResponseWithHead(CommandHead h, nc::Conn& c) {
  return v5::ReadDecoded<Response>(
      c, [h](std::span<const uint8_t> b) { return DecodeResponseWithHead(h, b); });
}

nc::Task<Result<Connect>> ReadConnect(nc::Conn& c) {
  Result<CommandHead> h = co_await ReadCommandHead(c);
  if (!h) co_return h.error();
  co_return co_await ReadConnectWithHead(*h, c);
}

nc::Task<Result<Packet>> ReadPacket(nc::Conn& c) {
  Result<CommandHead> h = co_await ReadCommandHead(c);
  if (!h) co_return h.error();
  co_return co_await ReadPacketWithHead(*h, c);
}

nc::Task<Result<Response>> ReadResponse(nc::Conn& c) {
  Result<CommandHead> h = co_await ReadCommandHead(c);
  if (!h) co_return h.error();
  co_return co_await ReadResponseWithHead(*h, c);
}

std::array<uint8_t, 32> GenTKN(std::string_view token) {
  return common::crypto::Blake3::Hash(
      std::span(reinterpret_cast<const uint8_t*>(token.data()), token.size()));
}

}  // namespace tarsel::transport::tuic::v4

#include "transport/tuic/v5/command.h"

#include "common/strfmt/sprintf.h"

namespace tarsel::transport::tuic::v5 {

namespace nc = common::net::conn;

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

uint16_t GetU16(std::span<const uint8_t> b, size_t off) {
  return static_cast<uint16_t>(b[off] << 8 | b[off + 1]);
}

void PutHead(std::vector<uint8_t>& out, uint8_t type) {
  AppendHead(out, kVersion, type);
}

Error WrongType(CommandHead h) {
  return Errorf("error command type: %s", CommandTypeString(h.type));
}

}  // namespace

void AppendHeartbeat(std::vector<uint8_t>& out) {
  PutHead(out, kHeartbeat);
}

void AppendTo(std::vector<uint8_t>& out, const Authenticate& c) {
  PutHead(out, kAuthenticate);
  out.insert(out.end(), c.uuid.begin(), c.uuid.end());
  out.insert(out.end(), c.token.begin(), c.token.end());
}

void AppendTo(std::vector<uint8_t>& out, const Connect& c) {
  PutHead(out, kConnect);
  c.addr.AppendTo(out);
}

void AppendTo(std::vector<uint8_t>& out, const Packet& c) {
  PutHead(out, kPacket);
  AppendU16(out, c.assoc_id);
  AppendU16(out, c.pkt_id);
  out.push_back(c.frag_total);
  out.push_back(c.frag_id);
  AppendU16(out, static_cast<uint16_t>(c.data.size()));
  c.addr.AppendTo(out);
  out.insert(out.end(), c.data.begin(), c.data.end());
}

void AppendTo(std::vector<uint8_t>& out, const Dissociate& c) {
  PutHead(out, kDissociate);
  AppendU16(out, c.assoc_id);
}

Decoded<Authenticate> DecodeAuthenticateWithHead(CommandHead h, std::span<const uint8_t> body) {
  using D = Decoded<Authenticate>;
  if (h.type != kAuthenticate) return D::Fail(WrongType(h));
  constexpr size_t kBody = Authenticate::kBytesLen - 2;
  if (body.size() < kBody) return D::Need(kBody);
  Authenticate a;
  std::copy_n(body.begin(), a.uuid.size(), a.uuid.begin());
  std::copy_n(body.begin() + a.uuid.size(), a.token.size(), a.token.begin());
  return D::Done(a, kBody);
}

Decoded<Connect> DecodeConnectWithHead(CommandHead h, std::span<const uint8_t> body) {
  using D = Decoded<Connect>;
  if (h.type != kConnect) return D::Fail(WrongType(h));
  Decoded<Address> a = DecodeAddress(body);
  if (!a.value) return D::Need(a.need);
  return D::Done(Connect{std::move(*a.value)}, a.used);
}

Decoded<Packet> DecodePacketWithHead(CommandHead h, std::span<const uint8_t> body) {
  using D = Decoded<Packet>;
  if (h.type != kPacket) return D::Fail(WrongType(h));
  constexpr size_t kFixed = 8;
  if (body.size() < kFixed) return D::Need(kFixed);
  Decoded<Address> a = DecodeAddress(body.subspan(kFixed));
  if (!a.value) return D::Need(kFixed + a.need);
  const size_t size = GetU16(body, 6);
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
  if (h.type != kDissociate) return D::Fail(WrongType(h));
  if (body.size() < 2) return D::Need(2);
  return D::Done(Dissociate{GetU16(body, 0)}, 2);
}

Result<CommandHead> DecodeCommandHead(std::span<const uint8_t> bytes) {
  return DecodeHead<CommandHead>(bytes);
}

Result<Packet> DecodePacket(std::span<const uint8_t> datagram) {
  Result<CommandHead> h = DecodeCommandHead(datagram);
  if (!h) return h.error();
  return DecodeAll<Packet>(datagram.subspan(2),
                           [&](std::span<const uint8_t> b) { return DecodePacketWithHead(*h, b); });
}

nc::Task<Result<CommandHead>> ReadCommandHead(nc::Conn& c) {
  return ReadHead<CommandHead>(c);
}

nc::Task<Result<Authenticate>> ReadAuthenticateWithHead(CommandHead h, nc::Conn& c) {
  return ReadDecoded<Authenticate>(
      c, [h](std::span<const uint8_t> b) { return DecodeAuthenticateWithHead(h, b); });
}

nc::Task<Result<Connect>> ReadConnectWithHead(CommandHead h, nc::Conn& c) {
  return ReadDecoded<Connect>(
      c, [h](std::span<const uint8_t> b) { return DecodeConnectWithHead(h, b); });
}

nc::Task<Result<Packet>> ReadPacketWithHead(CommandHead h, nc::Conn& c) {
  return ReadDecoded<Packet>(
      c, [h](std::span<const uint8_t> b) { return DecodePacketWithHead(h, b); });
}

nc::Task<Result<Dissociate>> ReadDissociateWithHead(CommandHead h, nc::Conn& c) {
  return ReadDecoded<Dissociate>(
      c, [h](std::span<const uint8_t> b) { return DecodeDissociateWithHead(h, b); });
}

nc::Task<Result<Connect>> ReadConnect(nc::Conn& c) {
  return ReadCommand(c, &ReadConnectWithHead);
}

nc::Task<Result<Packet>> ReadPacket(nc::Conn& c) {
  return ReadCommand(c, &ReadPacketWithHead);
}

}  // namespace tarsel::transport::tuic::v5

/*
 * Turns ShadowQUIC records into bytes and back. The encoders build a whole record in memory and
 * touch no connection, while the readers are tasks that take just the bytes of their own record
 * off a stream. No state is kept between calls, so the caller must read in wire order, for example
 * ReadCommand and then ReadRequestAddr. Address parsing and full reads are left to the socks5
 * helpers, whose read errors are passed on unchanged. The last functions convert between SOCKS
 * addresses and the network layer's addresses.
 */
#include "transport/shadowquic/codec.h"

#include <bit>
#include <cstring>

#include "transport/socks5/read_addr.h"

namespace tarsel::transport::shadowquic {

const Error ErrInvalidAddress = Error::New("shadowquic: invalid address");
const Error ErrInvalidDatagram = Error::New("shadowquic: invalid datagram");
const Error ErrPacketTooLarge = Error::New("shadowquic: packet too large");
const Error ErrBrutalVersion = Error::New("shadowquic: unsupported brutal negotiation version");
const Error ErrInvalidBrutal = Error::New("shadowquic: invalid brutal negotiation");

namespace {

constexpr uint8_t kBrutalVersion = 1;
// The rate alone takes these 8 bytes. The encoder writes this value as its length and the reader
// takes it as the least it accepts.
constexpr uint16_t kBrutalMinBody = 8;
constexpr uint16_t kBrutalMaxBody = 64;

// High byte first: 0x0102 is appended as 01 02. The cast to uint8_t cuts off the higher bits, so
// no mask is needed.
void PutU16(Bytes& out, uint16_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
void PutU32(Bytes& out, uint32_t v) {
  // The shift must be signed: after the last byte it becomes -8, which ends the loop, whereas an
  // unsigned one would wrap and go on.
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(uint8_t(v >> shift));
}
void PutU64(Bytes& out, uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8)
    out.push_back(uint8_t(v >> shift));
}
// The caller must pass at least 8 bytes, as the span is indexed without a check. Bytes after the
// eighth are ignored, which lets ReadBrutalFrame pass a longer body.
uint64_t GetU64(std::span<const uint8_t> b) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i)
    v = (v << 8) | b[i];
  return v;
}

Bytes BrutalFrameBytes(uint8_t flags, uint64_t rate) {
  Bytes out{kBrutalVersion, flags};
  PutU16(out, kBrutalMinBody);
  PutU64(out, rate);
  return out;
}

}  // namespace

Result<Bytes> EncodeRequest(uint8_t command, const Addr& addr) {
  if (addr.empty()) return ErrInvalidAddress;
  Bytes out{command};
  out.insert(out.end(), addr.bytes().begin(), addr.bytes().end());
  return out;
}

Result<Bytes> EncodeUDPControl(const Addr& addr, uint16_t id) {
  if (addr.empty()) return ErrInvalidAddress;
  Bytes out = addr.bytes();
  PutU16(out, id);
  return out;
}

Bytes EncodeUint16(uint16_t v) {
  Bytes out;
  PutU16(out, v);
  return out;
}

Result<Bytes> EncodePacketStreamPayload(std::span<const uint8_t> payload) {
  // Checked before the cast below: a size of 65536 would become 0, and the peer would then take
  // the payload's first two bytes for the next length.
  if (payload.size() > kMaxPacketPayload) return ErrPacketTooLarge;
  Bytes out;
  out.reserve(2 + payload.size());
  PutU16(out, uint16_t(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// There is no length field because the QUIC datagram itself marks the end. An empty payload gives
// a 2-byte record, which DecodeDatagram accepts.
Bytes EncodeDatagram(uint16_t id, std::span<const uint8_t> payload) {
  Bytes out;
  out.reserve(2 + payload.size());
  PutU16(out, id);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Result<Datagram> DecodeDatagram(std::span<const uint8_t> datagram) {
  if (datagram.size() < 2) return ErrInvalidDatagram;
  // The payload is a view into the caller's buffer, not a copy, so that buffer must outlive the
  // Datagram. BE EF 68 69 gives id 0xBEEF and a view of the last two bytes.
  return Datagram{uint16_t((datagram[0] << 8) | datagram[1]), datagram.subspan(2)};
}

Bytes EncodeConnStatsResult(uint64_t lost, uint64_t sent, uint16_t mtu, double rtt_ms) {
  Bytes out{0x00};
  // The length counts what follows it: three 8-byte fields and the 2-byte MTU, 3 * 8 + 2 = 26.
  PutU32(out, 26);
  PutU64(out, lost);
  PutU64(out, sent);
  // The bit pattern is sent, not a rounded number: 1.5 goes out as 3F F8 and six zero bytes. The
  // round-trip time precedes the MTU on the wire, though the parameters come the other way round.
  PutU64(out, std::bit_cast<uint64_t>(rtt_ms));
  PutU16(out, mtu);
  return out;
}

Bytes EncodeErrorResult(uint8_t code, const std::string& message) {
  Bytes out{0x01, code};
  // With other codes the message is dropped and the record stays at two bytes.
  if (code == 0xFF) {
    PutU32(out, uint32_t(message.size()));
    out.insert(out.end(), message.begin(), message.end());
  }
  return out;
}

Bytes EncodeBrutalRequest(uint64_t rate) {
  Bytes out{kCommandExtension};
  PutU64(out, kOpcodeBrutal);
  const Bytes frame = BrutalFrameBytes(0, rate);
  out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

Bytes EncodeBrutalResponse(uint64_t rate, bool fell_back) {
  return BrutalFrameBytes(fell_back ? 1 : 0, rate);
}

nc::Task<Result<uint8_t>> ReadCommand(nc::Conn& c) {
  return socks5::ReadByte(c);
}

nc::Task<Result<Addr>> ReadRequestAddr(nc::Conn& c) {
  return socks5::ReadAddr0(c);
}

// The connection is held by reference across the suspension, so it must outlive the task.
nc::Task<Result<uint16_t>> ReadUint16(nc::Conn& c) {
  uint8_t b[2];
  if (Error err = co_await socks5::ReadFull(c, b)) co_return err;
  co_return uint16_t((b[0] << 8) | b[1]);
}

nc::Task<Result<UDPControl>> ReadUDPControl(nc::Conn& c) {
  Result<Addr> addr = co_await socks5::ReadAddr0(c);
  if (!addr) co_return addr.error();
  Result<uint16_t> id = co_await ReadUint16(c);
  if (!id) co_return id.error();
  co_return UDPControl{std::move(*addr), *id};
}

nc::Task<Result<uint64_t>> ReadExtensionOpcode(nc::Conn& c) {
  uint8_t b[8];
  if (Error err = co_await socks5::ReadFull(c, b)) co_return err;
  co_return GetU64(b);
}

nc::Task<Result<BrutalFrame>> ReadBrutalFrame(nc::Conn& c) {
  uint8_t head[4];
  if (Error err = co_await socks5::ReadFull(c, head)) co_return err;
  if (head[0] != kBrutalVersion) co_return ErrBrutalVersion;
  const uint16_t length = uint16_t((head[2] << 8) | head[3]);
  // Checked before the body is allocated and read: the lower bound gives GetU64 its 8 bytes, the
  // upper one keeps a peer's length from asking for more than 64.
  if (length < kBrutalMinBody || length > kBrutalMaxBody) co_return ErrInvalidBrutal;
  Bytes body(length);
  // The whole announced body is read, even what follows the rate, so that the stream then stands
  // right behind the frame.
  if (Error err = co_await socks5::ReadFull(c, body)) co_return err;
  // Only the lowest flag bit counts; the others are ignored, not refused.
  co_return BrutalFrame{GetU64(body), (head[1] & 1) != 0};
}

Result<Addr> MetadataAddr(const constant::Metadata& metadata) {
  const std::string text = metadata.RemoteAddress();
  auto addr = socks5::ParseAddr(text);
  // The base error is wrapped and the text added, so the message shows which address did not
  // parse.
  if (!addr) return Errorf("%w: %s", ErrInvalidAddress, text);
  return std::move(*addr);
}

Result<Addr> AddrFromNetAddr(const nc::Addr& addr) {
  // The null case comes first, then IP addresses go straight to their binary form. Only what is
  // left takes the way through text and can fail to parse.
  if (addr.IsNull()) return ErrInvalidAddress;
  if (addr.IsIP()) return socks5::AddrFromStdAddrPort(addr.IP(), addr.Port());
  auto parsed = socks5::ParseAddr(addr.String());
  if (!parsed) return Errorf("%w: %s", ErrInvalidAddress, addr.String());
  return std::move(*parsed);
}

nc::Addr AddrToNetAddr(const Addr& addr) {
  // UDPAddr gives no value for an address that is not an IP, and the text form then carries the
  // host name on unresolved.
  if (auto udp = socks5::UDPAddr(addr.view())) return *udp;
  return nc::Addr::Custom("udp", addr.String());
}

Addr UnspecifiedAddr() {
  // The SOCKS type byte for IPv4, four address bytes and two port bytes.
  return Addr(Bytes{0x01, 0, 0, 0, 0, 0, 0});
}

}  // namespace tarsel::transport::shadowquic

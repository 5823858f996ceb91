#pragma once
// The ShadowQUIC wire format. A client opens one bidirectional stream per request, starting
// with a command byte and an address (SOCKS encoding). UDP associations bind 16-bit packet ids
// to addresses with control records on their stream; packets then go as QUIC datagrams (id and
// payload) or on one unidirectional stream per id (id once, then length-prefixed payloads). An
// extension stream carries one opcode and its answer. All integers are big-endian.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/addr.h"
#include "common/net/conn/conn.h"
#include "constant/metadata.h"
#include "transport/socks5/addr.h"

namespace tarsel::transport::shadowquic {

namespace nc = common::net::conn;
using Bytes = std::vector<uint8_t>;
using socks5::Addr;

inline constexpr uint8_t kCommandTcp = 0x01;
inline constexpr uint8_t kCommandUdpDatagram = 0x03;
inline constexpr uint8_t kCommandUdpStream = 0x04;
inline constexpr uint8_t kCommandExtension = 0xFF;

inline constexpr uint64_t kOpcodeConnStats = 1;
inline constexpr uint64_t kOpcodeReserved = 2;
// "tarsel" followed by 00 01.
inline constexpr uint64_t kOpcodeBrutal = 0x74617273656C0001ull;

inline constexpr size_t kMaxPacketPayload = 65535;

extern const Error ErrInvalidAddress;   // "shadowquic: invalid address"
extern const Error ErrInvalidDatagram;  // "shadowquic: invalid datagram"
extern const Error ErrPacketTooLarge;   // "shadowquic: packet too large"
extern const Error ErrBrutalVersion;    // "shadowquic: unsupported brutal negotiation version"
extern const Error ErrInvalidBrutal;    // "shadowquic: invalid brutal negotiation"

// --- encoders: each returns one whole record ---
// Command byte and address; an empty address is ErrInvalidAddress.
Result<Bytes> EncodeRequest(uint8_t command, const Addr& addr);
// Address and packet id.
Result<Bytes> EncodeUDPControl(const Addr& addr, uint16_t id);
Bytes EncodeUint16(uint16_t v);
// Payload length and payload; ErrPacketTooLarge above 65535 bytes.
Result<Bytes> EncodePacketStreamPayload(std::span<const uint8_t> payload);
Bytes EncodeDatagram(uint16_t id, std::span<const uint8_t> payload);
struct Datagram {
  uint16_t id = 0;
  std::span<const uint8_t> payload;
};
// ErrInvalidDatagram under 2 bytes.
Result<Datagram> DecodeDatagram(std::span<const uint8_t> datagram);
// 00, length 26, lost, sent, RTT in milliseconds as an IEEE-754 double, MTU.
Bytes EncodeConnStatsResult(uint64_t lost, uint64_t sent, uint16_t mtu, double rtt_ms);
// 01 and the code; code 0xFF adds a 4-byte length and the message.
Bytes EncodeErrorResult(uint8_t code, const std::string& message);
// FF, the Brutal opcode and a frame carrying `rate` (21 bytes).
Bytes EncodeBrutalRequest(uint64_t rate);
// The frame alone: version 1, flags (bit 0: fell back to BBR), length 8, rate (12 bytes).
Bytes EncodeBrutalResponse(uint64_t rate, bool fell_back);

// --- readers ---
nc::Task<Result<uint8_t>> ReadCommand(nc::Conn& c);
nc::Task<Result<Addr>> ReadRequestAddr(nc::Conn& c);
struct UDPControl {
  Addr addr;
  uint16_t id = 0;
};
nc::Task<Result<UDPControl>> ReadUDPControl(nc::Conn& c);
nc::Task<Result<uint16_t>> ReadUint16(nc::Conn& c);
// Exactly 8 bytes.
nc::Task<Result<uint64_t>> ReadExtensionOpcode(nc::Conn& c);
struct BrutalFrame {
  uint64_t rate = 0;
  bool fell_back = false;
};
// Version 1 only; a length of 8 to 64, of which the first 8 bytes are the rate.
nc::Task<Result<BrutalFrame>> ReadBrutalFrame(nc::Conn& c);

// --- addresses ---
// The request's destination (host name when there is one, else the IP; with its port).
Result<Addr> MetadataAddr(const constant::Metadata& metadata);
// A UDP or TCP address by its IP; anything else from its text.
Result<Addr> AddrFromNetAddr(const nc::Addr& addr);
// IPv4 and IPv6 as UDP addresses; a domain as an address of network "udp" and "host:port" text.
nc::Addr AddrToNetAddr(const Addr& addr);
// IPv4 0.0.0.0 port 0: what a client sends after a UDP association command.
Addr UnspecifiedAddr();

}  // namespace tarsel::transport::shadowquic

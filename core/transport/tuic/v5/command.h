#pragma once
// The commands of TUIC version 5. Every command starts with a head (version 0x05, type); the
// body has a fixed layout, integers big-endian:
//   Authenticate  UUID(16) TOKEN(32)                                       50 bytes in all
//   Connect       address                                                  on a bidirectional
//   stream Packet        ASSOC_ID(2) PKT_ID(2) FRAG_TOTAL(1) FRAG_ID(1) SIZE(2) address DATA(SIZE)
//   Dissociate    ASSOC_ID(2)                                              4 bytes in all
//   Heartbeat     nothing
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "transport/tuic/v5/address.h"
#include "transport/tuic/v5/command_head.h"
#include "transport/tuic/v5/decoded.h"

namespace tarsel::transport::tuic::v5 {

inline constexpr uint8_t kVersion = 0x05;

inline constexpr uint8_t kAuthenticate = 0x00;
inline constexpr uint8_t kConnect = 0x01;
inline constexpr uint8_t kPacket = 0x02;
inline constexpr uint8_t kDissociate = 0x03;
inline constexpr uint8_t kHeartbeat = 0x04;

// A Packet with an IPv6 address and no data: 10 + 1 + 16 + 2.
inline constexpr size_t kPacketOverheadBytes = 29;
// The largest payload of one datagram before fragmenting: what fits a 1,200-byte QUIC datagram
// frame (less its 3 bytes of framing) after the Packet's own overhead.
inline constexpr size_t kMaxFragmentPayload = 1200 - 3 - kPacketOverheadBytes;

// "Authenticate", ..., "Heartbeat", or "UnknowCommand: 0x.." for any other value.
std::string CommandTypeString(uint8_t type);

using CommandHead = BasicCommandHead<kVersion>;

struct Authenticate {
  std::array<uint8_t, 16> uuid{};
  std::array<uint8_t, 32> token{};
  static constexpr size_t kBytesLen = 50;
};

struct Connect {
  Address addr;
  size_t BytesLen() const { return 2 + addr.BytesLen(); }
};

struct Packet {
  uint16_t assoc_id = 0;
  uint16_t pkt_id = 0;
  uint8_t frag_total = 1;
  uint8_t frag_id = 0;
  Address addr;
  std::vector<uint8_t> data;  // SIZE is its length
  size_t BytesLen() const { return 10 + addr.BytesLen() + data.size(); }
};

struct Dissociate {
  uint16_t assoc_id = 0;
  static constexpr size_t kBytesLen = 4;
};

// Encoders append the whole command, head included, with version 5.
void AppendHeartbeat(std::vector<uint8_t>& out);
void AppendTo(std::vector<uint8_t>& out, const Authenticate& c);
void AppendTo(std::vector<uint8_t>& out, const Connect& c);
// A Packet's data must not exceed 65,535 bytes (SIZE is two bytes); callers check first.
void AppendTo(std::vector<uint8_t>& out, const Packet& c);
void AppendTo(std::vector<uint8_t>& out, const Dissociate& c);
template <class C>
std::vector<uint8_t> Encode(const C& c) {
  std::vector<uint8_t> out;
  AppendTo(out, c);
  return out;
}

// Body decoders for a head already read. A head of another type fails with
// "error command type: <text of the received type>" before anything more is read.
Decoded<Authenticate> DecodeAuthenticateWithHead(CommandHead h, std::span<const uint8_t> body);
Decoded<Connect> DecodeConnectWithHead(CommandHead h, std::span<const uint8_t> body);
Decoded<Packet> DecodePacketWithHead(CommandHead h, std::span<const uint8_t> body);
Decoded<Dissociate> DecodeDissociateWithHead(CommandHead h, std::span<const uint8_t> body);

// The head of a datagram; the version is not checked (the dispatcher has looked at it).
Result<CommandHead> DecodeCommandHead(std::span<const uint8_t> bytes);
// A whole datagram that must be a Packet (bytes after the packet are ignored).
Result<Packet> DecodePacket(std::span<const uint8_t> datagram);

// The same from a stream, taking exactly the command's bytes.
common::net::conn::Task<Result<CommandHead>> ReadCommandHead(common::net::conn::Conn& c);
common::net::conn::Task<Result<Authenticate>> ReadAuthenticateWithHead(CommandHead h,
                                                                       common::net::conn::Conn& c);
common::net::conn::Task<Result<Connect>> ReadConnectWithHead(CommandHead h,
                                                             common::net::conn::Conn& c);
common::net::conn::Task<Result<Packet>> ReadPacketWithHead(CommandHead h,
                                                           common::net::conn::Conn& c);
common::net::conn::Task<Result<Dissociate>> ReadDissociateWithHead(CommandHead h,
                                                                   common::net::conn::Conn& c);
common::net::conn::Task<Result<Connect>> ReadConnect(common::net::conn::Conn& c);
common::net::conn::Task<Result<Packet>> ReadPacket(common::net::conn::Conn& c);

}  // namespace tarsel::transport::tuic::v5

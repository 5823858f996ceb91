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

// The command types (command_head.h): kAuthenticate, kConnect, kPacket, kDissociate,
// kHeartbeat.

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

// Body decoders for a head already read. A head of another type fails with
// "error command type: <text of the received type>" before anything more is read.
Decoded<Authenticate> DecodeAuthenticateWithHead(CommandHead h, std::span<const uint8_t> body);
Decoded<Connect> DecodeConnectWithHead(CommandHead h, std::span<const uint8_t> body);
Decoded<Packet> DecodePacketWithHead(CommandHead h, std::span<const uint8_t> body);
Decoded<Dissociate> DecodeDissociateWithHead(CommandHead h, std::span<const uint8_t> body);

// The head of a datagram; the version is not checked (the dispatcher has looked at it).
inline constexpr auto DecodeCommandHead = &DecodeHead<CommandHead>;
// A whole datagram that must be a Packet (bytes after the packet are ignored).
inline constexpr auto DecodePacket = &DecodeCommand<&DecodePacketWithHead>;

// The same from a stream, taking exactly the command's bytes.
inline constexpr auto ReadCommandHead = &ReadHead<CommandHead>;
inline constexpr auto ReadAuthenticateWithHead = &ReadWithHead<&DecodeAuthenticateWithHead>;
inline constexpr auto ReadConnectWithHead = &ReadWithHead<&DecodeConnectWithHead>;
inline constexpr auto ReadPacketWithHead = &ReadWithHead<&DecodePacketWithHead>;
inline constexpr auto ReadDissociateWithHead = &ReadWithHead<&DecodeDissociateWithHead>;
inline constexpr auto ReadConnect = &ReadCommand<&DecodeConnectWithHead>;
inline constexpr auto ReadPacket = &ReadCommand<&DecodePacketWithHead>;

}  // namespace tarsel::transport::tuic::v5

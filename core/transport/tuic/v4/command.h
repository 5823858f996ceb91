#pragma once
// The commands of TUIC version 4: the scheme of version 5 with its own layouts. A shared token
// replaces user and password, every Connect is answered with a Response, association ids have
// 32 bits and packets are never fragmented. Integers big-endian:
//   Authenticate  TKN(32)                              34 bytes in all
//   Connect       address                              on a bidirectional stream
//   Packet        ASSOC_ID(4) LEN(2) address DATA(LEN)
//   Dissociate    ASSOC_ID(4)                          6 bytes in all
//   Heartbeat     nothing
//   Response      reply(1): 0x00 accepted, 0xff failed 3 bytes in all
// Addresses are those of version 5 without the type none: a port follows every type.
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

namespace tarsel::transport::tuic::v4 {

using v5::Address;
using v5::Decoded;
using v5::Encode;

inline constexpr uint8_t kVersion = 0x04;

// The types of version 5, and one more.
using v5::kAuthenticate;
using v5::kConnect;
using v5::kDissociate;
using v5::kHeartbeat;
using v5::kPacket;
inline constexpr uint8_t kResponse = 0xff;

inline constexpr uint8_t kReplySucceeded = 0x00;
inline constexpr uint8_t kReplyFailed = 0xff;

// A Packet with an IPv6 address and no data: 8 + 1 + 16 + 2.
inline constexpr size_t kPacketOverheadBytes = 27;

// "Authenticate", ..., "Response", or "UnknowCommand: 0x.." for any other value.
std::string CommandTypeString(uint8_t type);

using CommandHead = v5::BasicCommandHead<kVersion>;

struct Authenticate {
  std::array<uint8_t, 32> token{};
  static constexpr size_t kBytesLen = 34;
};

struct Connect {
  Address addr;
  size_t BytesLen() const { return 2 + addr.BytesLen(); }
};

struct Packet {
  uint32_t assoc_id = 0;
  Address addr;
  std::vector<uint8_t> data;  // LEN is its length
  size_t BytesLen() const { return 8 + addr.BytesLen() + data.size(); }
};

struct Dissociate {
  uint32_t assoc_id = 0;
  static constexpr size_t kBytesLen = 6;
};

struct Response {
  uint8_t reply = kReplySucceeded;
  bool Succeeded() const { return reply != kReplyFailed; }
  static constexpr size_t kBytesLen = 3;
};

// Encoders append the whole command with version 4.
void AppendHeartbeat(std::vector<uint8_t>& out);
void AppendTo(std::vector<uint8_t>& out, const Authenticate& c);
void AppendTo(std::vector<uint8_t>& out, const Connect& c);
// The data must not exceed 65,535 bytes (LEN is two bytes); callers check first.
void AppendTo(std::vector<uint8_t>& out, const Packet& c);
void AppendTo(std::vector<uint8_t>& out, const Dissociate& c);
void AppendTo(std::vector<uint8_t>& out, const Response& c);

// Body decoders for a head already read; another type fails with "error command type: %s".
Decoded<Authenticate> DecodeAuthenticateWithHead(CommandHead h, std::span<const uint8_t> body);
Decoded<Connect> DecodeConnectWithHead(CommandHead h, std::span<const uint8_t> body);
Decoded<Packet> DecodePacketWithHead(CommandHead h, std::span<const uint8_t> body);
Decoded<Dissociate> DecodeDissociateWithHead(CommandHead h, std::span<const uint8_t> body);
Decoded<Response> DecodeResponseWithHead(CommandHead h, std::span<const uint8_t> body);

// The head of a datagram.
inline constexpr auto DecodeCommandHead = &v5::DecodeHead<CommandHead>;
// A whole datagram that must be a Packet.
inline constexpr auto DecodePacket = &v5::DecodeCommand<&DecodePacketWithHead>;

// The same from a stream, taking exactly the command's bytes.
inline constexpr auto ReadCommandHead = &v5::ReadHead<CommandHead>;
inline constexpr auto ReadAuthenticateWithHead = &v5::ReadWithHead<&DecodeAuthenticateWithHead>;
inline constexpr auto ReadConnectWithHead = &v5::ReadWithHead<&DecodeConnectWithHead>;
inline constexpr auto ReadPacketWithHead = &v5::ReadWithHead<&DecodePacketWithHead>;
inline constexpr auto ReadDissociateWithHead = &v5::ReadWithHead<&DecodeDissociateWithHead>;
inline constexpr auto ReadResponseWithHead = &v5::ReadWithHead<&DecodeResponseWithHead>;
inline constexpr auto ReadConnect = &v5::ReadCommand<&DecodeConnectWithHead>;
inline constexpr auto ReadPacket = &v5::ReadCommand<&DecodePacketWithHead>;
inline constexpr auto ReadResponse = &v5::ReadCommand<&DecodeResponseWithHead>;

// The token of a token text: the 32-byte BLAKE3 hash of its bytes.
std::array<uint8_t, 32> GenTKN(std::string_view token);

}  // namespace tarsel::transport::tuic::v4

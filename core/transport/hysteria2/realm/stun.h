#pragma once
// The STUN Binding exchange (RFC 8489, compatible with RFC 5389 and the MAPPED-ADDRESS of RFC
// 3489 servers): a request names a fresh transaction id, the success answer carries the address
// the server saw us at. Used on the very UDP socket QUIC runs on, so the address found is the
// one a peer must send to.
//
// Written here rather than taken from a library: only the Binding request and its answer are
// needed, no authentication, no TURN.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/addr.h"

namespace tarsel::transport::hysteria2::realm {

using StunTransaction = std::array<uint8_t, 12>;

inline constexpr uint32_t kStunMagicCookie = 0x2112A442;
inline constexpr size_t kStunHeaderLength = 20;

// A fresh transaction id from the system's random source.
StunTransaction NewStunTransaction();

// A Binding request without attributes.
std::vector<uint8_t> EncodeBindingRequest(const StunTransaction& id);

// Whether the datagram has the shape of a STUN message (the two zero bits, the magic cookie,
// a length that fits), so it can be told apart from QUIC on a shared socket.
bool LooksLikeStun(std::span<const uint8_t> datagram);

// The transaction id of a datagram that looks like STUN.
StunTransaction StunTransactionOf(std::span<const uint8_t> datagram);

// The mapped address of a Binding success answer to transaction `id`: XOR-MAPPED-ADDRESS, else
// MAPPED-ADDRESS. Fails for anything else: a short or malformed message, another message type
// (an error answer included), another transaction, an answer without an address.
Result<common::net::conn::Addr> ParseBindingResponse(std::span<const uint8_t> datagram,
                                                     const StunTransaction& id);

}  // namespace tarsel::transport::hysteria2::realm

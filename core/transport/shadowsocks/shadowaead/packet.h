#pragma once
// The encrypted datagram: a random salt, then the payload sealed with an all-zero nonce by the
// AEAD derived for that salt.
#include "common/net/conn/packet_conn.h"
#include "transport/shadowsocks/shadowaead/cipher.h"

namespace tarsel::transport::shadowsocks::shadowaead {

namespace conn = common::net::conn;

// "short packet": a datagram too short for its salt, or for salt and tag.
using crypto::kShortPacket;

// Seals plaintext into dst; returns the packet (a prefix of dst). kShortBuffer when dst is
// shorter than salt + plaintext + tag.
Result<std::span<uint8_t>> Pack(std::span<uint8_t> dst, std::span<const uint8_t> plaintext,
                                const Cipher& cipher);
// Opens pkt into dst (which may start at pkt's payload, behind the salt); returns the
// plaintext (a prefix of dst).
Result<std::span<uint8_t>> Unpack(std::span<uint8_t> dst, std::span<const uint8_t> pkt,
                                  const Cipher& cipher);

// Wraps a packet connection; every datagram is packed and unpacked with the cipher, in place
// where it was received.
conn::PacketConnPtr NewPacketConn(conn::PacketConnPtr pc, CipherPtr cipher);

}  // namespace tarsel::transport::shadowsocks::shadowaead

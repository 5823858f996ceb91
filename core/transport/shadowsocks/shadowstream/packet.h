#pragma once
// The stream-cipher datagram: a random IV, then the payload XORed with that IV's keystream.
#include "common/net/conn/packet_conn.h"
#include "transport/shadowsocks/shadowstream/cipher.h"

namespace tarsel::transport::shadowsocks::shadowstream {

namespace conn = common::net::conn;

// "short packet": a datagram too short for its IV.
using crypto::kShortPacket;

// kShortBuffer when dst is shorter than IV + plaintext; returns the packet (a prefix of dst).
Result<std::span<uint8_t>> Pack(std::span<uint8_t> dst, std::span<const uint8_t> plaintext,
                                const Cipher& cipher);
// Decrypts in place; returns the plaintext (pkt behind the IV).
Result<std::span<uint8_t>> UnpackInplace(std::span<uint8_t> pkt, const Cipher& cipher);

// Wraps a packet connection; every datagram is packed and unpacked with the cipher.
conn::PacketConnPtr NewPacketConn(conn::PacketConnPtr pc, CipherPtr cipher);

}  // namespace tarsel::transport::shadowsocks::shadowstream

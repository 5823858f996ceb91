#pragma once
// The UDP frames of a "_udp2" stream, all integers big-endian.
//   client to server: length (37 + N + payload), 16 zero bytes and a zero port (the source,
//     ignored), destination address and port, N, the application name (N bytes), payload;
//   server to client: length (36 + payload), source address and port, 16 zero bytes and a
//     zero port (ignored), payload.
// A read that fails leaves the stream inside a frame: its owner ends the stream.
#include <cstdint>
#include <span>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"

namespace tarsel::transport::trusttunnel {

extern const Error kErrOnlyIP;       // "only support IP": a destination that is a name
extern const Error kErrShortBuffer;  // "short buffer": a payload larger than the reader's room

// One frame with one write; n is the payload's size on success.
common::net::conn::Task<common::net::conn::IoResult> WriteClientFrame(
    common::net::conn::Conn& c, const common::net::conn::Addr& destination,
    std::span<const uint8_t> payload);
common::net::conn::Task<common::net::conn::IoResult> WriteServerFrame(
    common::net::conn::Conn& c, const common::net::conn::Addr& source,
    std::span<const uint8_t> payload);

// One frame's payload into `p`; the address is the peer that sent it (server frames) or the
// destination (client frames), as a UDP address.
common::net::conn::Task<common::net::conn::ReadFromResult> ReadServerFrame(
    common::net::conn::Conn& c, std::span<uint8_t> p);
common::net::conn::Task<common::net::conn::ReadFromResult> ReadClientFrame(
    common::net::conn::Conn& c, std::span<uint8_t> p);

}  // namespace tarsel::transport::trusttunnel

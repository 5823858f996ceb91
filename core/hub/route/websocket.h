#pragma once
// The server side of the WebSocket handshake and the one kind of frame the controller sends:
// unmasked, final, never fragmented. The controller never reads from a WebSocket.
#include <cstdint>
#include <span>

#include "common/net/conn/conn.h"
#include "hub/route/request.h"

namespace tarsel::hub::route {

// Checks the request, takes its connection over and writes the 101 answer. A refused request
// has been answered (plain text) when the error comes back.
Task<Result<common::net::conn::ConnPtr>> wsUpgrade(Request& r, ResponseWriter& w);

// The frame header for a payload of `size` bytes.
std::vector<uint8_t> wsFrameHeader(uint8_t opcode, uint64_t size);

Task<Error> wsWriteServerMessage(common::net::conn::Conn& conn, uint8_t opcode,
                                 std::span<const uint8_t> payload);
Task<Error> wsWriteServerText(common::net::conn::Conn& conn, std::span<const uint8_t> payload);

}  // namespace tarsel::hub::route

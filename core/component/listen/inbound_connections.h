#pragma once
// The local listeners' guard against clients that connect and never go on. Every connection
// they accept is counted, process-wide because descriptors are a process-wide resource, and
// the count is capped below the descriptor limit, so that a crowd of idle clients cannot take
// the descriptors that real requests and their upstream connections need. A connection that
// opens with a handshake (HTTP, SOCKS, mixed) must finish it within the handshake time-out;
// until it has, it is the first to give way: at the cap, a new connection takes the place of
// the oldest one still in its handshake, and only when there is none is the new one refused.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/net/conn/conn.h"

namespace tarsel::component::listen {

// Long enough for a browser's speculative connection that waits for its first request, short
// enough that silent clients give their descriptors back.
inline constexpr std::chrono::seconds kHandshakeTimeout{30};

// The time-out in force (kHandshakeTimeout unless a test shortened it).
std::chrono::milliseconds HandshakeTimeout();
void SetHandshakeTimeout(std::chrono::milliseconds timeout);

// The most connections the local listeners hold at once under a descriptor limit: half of
// what is left after a reserve for the engine's own files and sockets, since a connection
// that is served usually needs a second descriptor for its upstream.
size_t ConnectionCapFor(uint64_t descriptor_limit);
// The same for this process's current RLIMIT_NOFILE.
size_t ConnectionCap();

// Counts an accepted connection in, or refuses it (returns 0) when the cap is reached and no
// connection in its handshake can give way. With `handshake`, the connection's reads get the
// handshake deadline (call on its executor). Returns the id that Leave takes.
uint64_t EnterConnection(const common::net::conn::ConnPtr& c, bool handshake);
// The connection with this id is gone (its object is destroyed).
void LeaveConnection(uint64_t id);

// The client on `c` (or on a connection that `c` wraps) has finished its handshake: the
// deadline is lifted and the connection is no longer the first to give way. Call on the
// connection's executor; a connection that was not counted in is left as it is.
void EndHandshake(common::net::conn::Conn& c);

// When the client on `c` (or on a connection that `c` wraps) was accepted, while it is still in
// its handshake; none after EndHandshake and for a connection that was not counted in.
std::optional<common::net::conn::Deadline> HandshakeStarted(common::net::conn::Conn& c);

// Connections counted now.
size_t OpenConnections();

}  // namespace tarsel::component::listen

#pragma once
// The stream a plain HTTP request travels through the tunnel, made so that responses do not
// pass an in-memory pipe. Requests go up through a pipe as the tunnel expects of any inbound
// connection. For the way down, the tunnel's relay lends the destination connection itself to
// the listener (the tunnel end is a StreamMover): the listener reads responses straight from it
// and can hand a response body to the stream copy, which splices between two sockets, as the
// relay does after CONNECT. The relay's direction ends when the listener is done with it.
#include <optional>
#include <utility>

#include "common/net/conn/conn.h"
#include "common/net/conn/copy.h"

namespace tarsel::listener::http {

// {listener end, tunnel end}: the listener writes requests into the first and reads responses
// from it; the second goes to the tunnel's HandleTCPConn.
std::pair<common::net::conn::ConnPtr, common::net::conn::ConnPtr> NewUpstreamLink(
    common::net::conn::Executor ex);

// Moves the next `n` bytes coming from the destination of `listener_end` to `dst` with the
// stream copy (spliced between two sockets) and counts them for the tunnel. None when that is
// not possible now (another kind of connection, bytes still held here, or nothing lent yet):
// then the caller reads them as usual. A destination that ends before `n` bytes is an error.
common::net::conn::Task<std::optional<common::net::conn::CopyResult>> CopyFromDestination(
    common::net::conn::Conn& listener_end, common::net::conn::Conn& dst, int64_t n);

}  // namespace tarsel::listener::http

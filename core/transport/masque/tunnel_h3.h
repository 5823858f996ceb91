#pragma once
// CONNECT-IP over HTTP/3 (RFC 9484 with RFC 9220's extended CONNECT, ":protocol"
// "cf-connect-ip"): packets travel as HTTP datagrams of the request stream, capsules on the
// stream itself. The request announces a route to everything once the tunnel is up; capsules
// the server sends (its addresses and routes) are read and left aside, since the tunnel's user
// sets its own addresses.
#include <memory>
#include <string>

#include "transport/masque/ip_conn.h"
#include "transport/quic/quic_conn.h"

namespace tarsel::transport::masque {

// Opens the tunnel on `quic`, established with ALPN "h3" and DATAGRAM frames allowed. The
// returned connection owns the HTTP/3 session, and closing it closes `quic` too; on failure
// `quic` is closed. Set-up gives up at `deadline`. Every call on the result runs on `quic`'s
// executor.
nc::Task<Result<std::shared_ptr<IpConn>>> ConnectTunnel(std::shared_ptr<quic::QuicConn> quic,
                                                        std::string uri_template,
                                                        nc::Deadline deadline);

// The QUIC settings of a tunnel's connection: DATAGRAM frames, 20-byte connection IDs, 1242-byte
// packets and a keep-alive every 30 s.
quic::ConnectionConfig TunnelQuicConfig();

// The SETTINGS pair the service expects besides H3_DATAGRAM.
inline constexpr uint64_t kConnectIpSetting = 0x276;

}  // namespace tarsel::transport::masque

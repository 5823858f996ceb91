#pragma once
// CONNECT-IP over HTTP/2, as the service takes it: a plain CONNECT (RFC 9113 section 8.5) whose
// "cf-connect-proto" field names "cf-connect-ip", then capsules both ways on the stream. A
// packet travels as a DATAGRAM capsule holding just the packet (no context ID); capsules of
// other types are read and skipped.
#include <memory>
#include <string>

#include "common/net/conn/conn.h"
#include "transport/masque/ip_conn.h"

namespace tarsel::transport::masque {

// Opens the tunnel on its own HTTP/2 connection over `tls` (ALPN "h2" done). The returned
// connection owns that HTTP/2 connection and closes it with itself; on failure it is closed.
// Set-up gives up at `deadline`. The result may be used from any executor.
nc::Task<Result<std::shared_ptr<IpConn>>> ConnectTunnelH2(nc::ConnPtr tls, std::string uri_template,
                                                          nc::Deadline deadline);

}  // namespace tarsel::transport::masque

#pragma once
// XHTTP's HTTP/3 transport: the requests of a tunnel share one QUIC connection, dialled when
// the first request needs it and again after it ended.
#include "transport/xhttp/transport.h"

namespace tarsel::transport::xhttp {

// The QUIC settings it dials with: keep-alive every `keep_alive_secs` (10 s when 0, none when
// negative), 300 s idle limit, no streams opened by the server beyond HTTP/3's own.
quic::ConnectionConfig Http3QuicConfig(int keep_alive_secs);

HttpTransportPtr NewHttp3Transport(DialQUICFunc dial, int keep_alive_secs);

}  // namespace tarsel::transport::xhttp

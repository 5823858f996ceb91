#pragma once
// Opening a client QUIC connection through the engine's dialer, so that an outbound adapter's
// resolution, IP-version preference and racing of addresses apply to QUIC as they do to TCP,
// with the QUIC handshake in place of the TCP connect.
#include <memory>
#include <string>
#include <vector>

#include "component/ca/tls_config.h"
#include "component/dialer/options.h"
#include "constant/adapters.h"
#include "context/cancel/context.h"
#include "transport/quic/quic_conn.h"

namespace tarsel::transport::quic {

struct DialQuicOption {
  // Dial so that 0-RTT data may go before the handshake completes: with a stored session
  // that allows it (the TLS configuration's session cache) the dial returns at once and
  // streams carry 0-RTT data (ConnectionConfig::early_data); else after the handshake.
  bool early = false;
  // The length of the connection IDs this side chooses (0: the connection's default; at
  // most 20).
  int connection_id_length = 0;
};

// A dialed connection. The caller owns both: closing the QUIC connection closes the packet
// connection under it.
struct DialedQuic {
  nc::PacketConnPtr packet_conn;
  std::shared_ptr<QuicConn> quic;
};

// Dials "host:port" with the engine dialer built from `options`; each attempt takes a packet
// connection from `packet_dialer` ("udp", no local address, the attempt's address) and
// handshakes over it until the context's deadline. A failed attempt closes its packet
// connection, and an attempt that loses the race closes its QUIC connection with code 0.
nc::Task<Result<DialedQuic>> DialQuic(context::ContextPtr ctx, std::string address,
                                      std::vector<component::dialer::Option> options,
                                      std::shared_ptr<constant::Dialer> packet_dialer,
                                      component::ca::TLSConfigPtr tls, ConnectionConfig config,
                                      DialQuicOption option);

}  // namespace tarsel::transport::quic

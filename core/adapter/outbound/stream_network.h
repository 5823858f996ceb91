#pragma once
// The "network" layers a V2-family entry (VLESS, VMess, Trojan) may put between its server
// stream and its protocol, chosen by name from one table as adapters are chosen by "type". Each
// protocol fills the settings of the layers the way its entries ask; the layers themselves are
// built here, once.
#include <optional>
#include <string>

#include "common/net/conn/conn.h"
#include "constant/adapters.h"
#include "context/cancel/context.h"
#include "transport/vmess/h2_conn.h"
#include "transport/vmess/http_conn.h"
#include "transport/vmess/tls.h"
#include "transport/vmess/websocket.h"

namespace tarsel::adapter::outbound {

enum class StreamNetwork {
  kTCP,        // "tcp", "" and every name outside the table: the stream itself
  kWebSocket,  // "ws"
  kHTTP,       // "http": HTTP/1.1 requests in front of the stream
  kHTTP2,      // "h2": the stream as one HTTP/2 request
  kGRPC,       // "grpc": a call of the adapter's gRPC client
  kXHTTP,      // "xhttp": a tunnel of the adapter's XHTTP client
};

StreamNetwork StreamNetworkNamed(const std::string& name);

// What the layers are made of; a protocol fills what the networks it knows need.
struct StreamLayerSettings {
  // The TLS under the "tcp" and "http" layers; none: no TLS.
  std::optional<transport::vmess::TLSConfig> tls;
  // The TLS under the "h2" layer, its ALPN then "h2"; none: HTTP/2 without TLS.
  std::optional<transport::vmess::TLSConfig> h2_tls;
  transport::vmess::HTTPConfig http;
  transport::vmess::H2Config h2;
  // The WebSocket without its TLS, which the next two give.
  transport::vmess::WebsocketConfig ws;
  // The WebSocket's own TLS; none: a WebSocket without TLS.
  std::optional<transport::vmess::TLSConfig> ws_tls;
  // A camouflage handshake (ShadowTLS) before the WebSocket, which then has no TLS or ECH of
  // its own.
  std::optional<transport::vmess::TLSConfig> ws_camouflage;
};

// Puts the layers of `network` on `c`. The gRPC and XHTTP clients bring their own connections,
// so their calls and tunnels come back as they are.
constant::Task<Result<common::net::conn::ConnPtr>> StreamNetworkLayers(
    StreamNetwork network, context::ContextPtr ctx, common::net::conn::ConnPtr c,
    StreamLayerSettings settings);

}  // namespace tarsel::adapter::outbound

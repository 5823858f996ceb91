#pragma once
// The "network" layers a V2-family entry (VLESS, VMess, Trojan) may put between TLS and its
// protocol, chosen by name from one table as adapters are chosen by "type". Each protocol
// builds the layers it supports; a name outside the table means the plain stream.
#include <string>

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

}  // namespace tarsel::adapter::outbound

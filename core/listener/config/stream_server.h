#pragma once
// What the Trojan, VLESS and VMess servers and their "listeners" entries hold alike besides their
// users: the HTTP transports, the TLS keys and the layers in front of the protocol.
#include <string>

#include "listener/config/shadow_tls.h"
#include "listener/config/shadowsocks_server.h"
#include "listener/config/tls_keys.h"
#include "listener/reality/config.h"

namespace tarsel::listener::config {

struct StreamServerKeys : TlsKeys {
  std::string WsPath;             // "ws-path"
  std::string GrpcServiceName;    // "grpc-service-name"
  reality::Config RealityConfig;  // "reality-config"
  config::ShadowTLS ShadowTLS;    // "shadow-tls"
  config::ResTLS ResTLS;          // "res-tls"
  config::JLSConfig JLSConfig;    // "jls-config"
  config::MuxOption MuxOption;    // "mux-option"
};

// Writes "WsPath", "GrpcServiceName" and the TLS keys (TlsKeysToJson) into a server's settings
// text, in this order.
void TransportKeysToJson(const StreamServerKeys& keys, nlohmann::ordered_json& j);

// Writes the layers into a server's settings text: "RealityConfig", "ShadowTLS", "ResTLS",
// "JLSConfig", "MuxOption", in this order.
void StreamLayersToJson(const StreamServerKeys& keys, nlohmann::ordered_json& j);

}  // namespace tarsel::listener::config

#include "listener/config/stream_server.h"

namespace tarsel::listener::config {

void TransportKeysToJson(const StreamServerKeys& keys, nlohmann::ordered_json& j) {
  j["WsPath"] = keys.WsPath;
  j["GrpcServiceName"] = keys.GrpcServiceName;
  TlsKeysToJson(keys, j);
}

void StreamLayersToJson(const StreamServerKeys& keys, nlohmann::ordered_json& j) {
  j["RealityConfig"] = keys.RealityConfig;
  j["ShadowTLS"] = keys.ShadowTLS;
  j["ResTLS"] = keys.ResTLS;
  j["JLSConfig"] = keys.JLSConfig;
  j["MuxOption"] = keys.MuxOption;
}

}  // namespace tarsel::listener::config

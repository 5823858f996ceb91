#pragma once
// The key rows that the option records of several kinds share under one set of names, in the
// order each kind lists them: the TLS keys (config::TlsKeys), the camouflage layers
// ("shadow-tls", "res-tls", "jls-config") and the transports and layers of the stream servers
// (config::StreamServerKeys). The records inherit the key records, so each row names its member
// through the entry record itself.
#include <string>
#include <utility>

#include "common/structure/decoder.h"
#include "listener/config/stream_server.h"
#include "listener/inbound/base.h"

namespace tarsel::listener::inbound {

// A field of record O; `member` may be one O inherits.
template <class O, class M, class Owner>
common::structure::FieldInfo EntryField(std::string name, M Owner::*member, std::string tags) {
  M O::*own = member;
  return common::structure::Field(std::move(name), own, std::move(tags));
}

// "certificate", "private-key", "client-auth-type", "client-auth-cert", "ech-key".
template <class O>
void AppendTlsKeyFields(common::structure::FieldTable& t) {
  t.push_back(EntryField<O>("Certificate", &O::Certificate, R"(inbound:"certificate,omitempty")"));
  t.push_back(EntryField<O>("PrivateKey", &O::PrivateKey, R"(inbound:"private-key,omitempty")"));
  t.push_back(EntryField<O>("ClientAuthType", &O::ClientAuthType,
                            R"(inbound:"client-auth-type,omitempty")"));
  t.push_back(EntryField<O>("ClientAuthCert", &O::ClientAuthCert,
                            R"(inbound:"client-auth-cert,omitempty")"));
  t.push_back(EntryField<O>("EchKey", &O::EchKey, R"(inbound:"ech-key,omitempty")"));
}

// "shadow-tls", "res-tls", "jls-config".
template <class O>
void AppendCamouflageFields(common::structure::FieldTable& t) {
  t.push_back(EntryField<O>("ShadowTLS", &O::ShadowTLS, R"(inbound:"shadow-tls,omitempty")"));
  t.push_back(EntryField<O>("ResTLS", &O::ResTLS, R"(inbound:"res-tls,omitempty")"));
  t.push_back(EntryField<O>("JLSConfig", &O::JLSConfig, R"(inbound:"jls-config,omitempty")"));
}

template <class O>
void CamouflageToJson(const O& o, Json& j) {
  j["ShadowTLS"] = o.ShadowTLS;
  j["ResTLS"] = o.ResTLS;
  j["JLSConfig"] = o.JLSConfig;
}

// "ws-path", "grpc-service-name".
template <class O>
void AppendTransportFields(common::structure::FieldTable& t) {
  t.push_back(EntryField<O>("WsPath", &O::WsPath, R"(inbound:"ws-path,omitempty")"));
  t.push_back(EntryField<O>("GrpcServiceName", &O::GrpcServiceName,
                            R"(inbound:"grpc-service-name,omitempty")"));
}

// The camouflage layers, then "reality-config" and "mux-option".
template <class O>
void AppendStreamLayerFields(common::structure::FieldTable& t) {
  AppendCamouflageFields<O>(t);
  t.push_back(
      EntryField<O>("RealityConfig", &O::RealityConfig, R"(inbound:"reality-config,omitempty")"));
  t.push_back(EntryField<O>("MuxOption", &O::MuxOption, R"(inbound:"mux-option,omitempty")"));
}

inline void EntryLayersToJson(const config::StreamServerKeys& o, Json& j) {
  CamouflageToJson(o, j);
  j["RealityConfig"] = o.RealityConfig;
  j["MuxOption"] = o.MuxOption;
}

// The settings record of a server with the keys it shares with its entry copied in, on, on
// `listen`.
template <class Server, class Keys>
Server ServerOfKeys(const Keys& keys, std::string listen) {
  Server server;
  static_cast<Keys&>(server) = keys;
  server.Enable = true;
  server.Listen = std::move(listen);
  return server;
}

// The same for a stream server (Trojan, VLESS, VMess).
template <class Server>
Server StreamServerOf(const config::StreamServerKeys& keys, std::string listen) {
  return ServerOfKeys<Server, config::StreamServerKeys>(keys, std::move(listen));
}

}  // namespace tarsel::listener::inbound

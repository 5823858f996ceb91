#include "listener/config/shadow_tls.h"

#include <nlohmann/json.hpp>

namespace tarsel::listener::config {

namespace structure = common::structure;
using structure::Field;

const structure::FieldTable& ShadowTLSUser::StructureFields() {
  static const structure::FieldTable t = {
      Field("Name", &ShadowTLSUser::Name, R"(inbound:"name,omitempty")"),
      Field("Password", &ShadowTLSUser::Password, R"(inbound:"password,omitempty")")};
  return t;
}

const structure::FieldTable& ShadowTLSHandshake::StructureFields() {
  static const structure::FieldTable t = {
      Field("Dest", &ShadowTLSHandshake::Dest, R"(inbound:"dest")"),
      Field("Proxy", &ShadowTLSHandshake::Proxy, R"(inbound:"proxy,omitempty")")};
  return t;
}

const structure::FieldTable& ShadowTLS::StructureFields() {
  using O = ShadowTLS;
  static const structure::FieldTable t = {
      Field("Enable", &O::Enable, R"(inbound:"enable")"),
      Field("Version", &O::Version, R"(inbound:"version,omitempty")"),
      Field("Password", &O::Password, R"(inbound:"password,omitempty")"),
      Field("Users", &O::Users, R"(inbound:"users,omitempty")"),
      Field("Handshake", &O::Handshake, R"(inbound:"handshake,omitempty")"),
      Field("HandshakeForServerName", &O::HandshakeForServerName,
            R"(inbound:"handshake-for-server-name,omitempty")"),
      Field("StrictMode", &O::StrictMode, R"(inbound:"strict-mode,omitempty")"),
      Field("WildcardSNI", &O::WildcardSNI, R"(inbound:"wildcard-sni,omitempty")")};
  return t;
}

void to_json(nlohmann::ordered_json& j, const ShadowTLSUser& o) {
  // The password stays out of what the listener shows.
  j = nlohmann::ordered_json{{"Name", o.Name}};
}

void to_json(nlohmann::ordered_json& j, const ShadowTLSHandshake& o) {
  j = nlohmann::ordered_json{{"Dest", o.Dest}, {"Proxy", o.Proxy}};
}

void to_json(nlohmann::ordered_json& j, const ShadowTLS& o) {
  j = nlohmann::ordered_json{{"Enable", o.Enable},
                             {"Version", o.Version},
                             {"Users", o.Users},
                             {"Handshake", o.Handshake},
                             {"HandshakeForServerName", o.HandshakeForServerName},
                             {"StrictMode", o.StrictMode},
                             {"WildcardSNI", o.WildcardSNI}};
}

}  // namespace tarsel::listener::config

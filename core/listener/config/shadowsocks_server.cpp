#include "listener/config/shadowsocks_server.h"

#include <nlohmann/json.hpp>

namespace tarsel::listener::config {

namespace structure = common::structure;
using structure::Field;

const structure::FieldTable& BrutalOptions::StructureFields() {
  static const structure::FieldTable t = {
      Field("Enabled", &BrutalOptions::Enabled, R"(inbound:"enabled,omitempty")"),
      Field("Up", &BrutalOptions::Up, R"(inbound:"up,omitempty")"),
      Field("Down", &BrutalOptions::Down, R"(inbound:"down,omitempty")")};
  return t;
}

const structure::FieldTable& MuxOption::StructureFields() {
  static const structure::FieldTable t = {
      Field("Padding", &MuxOption::Padding, R"(inbound:"padding,omitempty")"),
      Field("Brutal", &MuxOption::Brutal, R"(inbound:"brutal,omitempty")")};
  return t;
}

const structure::FieldTable& LayerSwitch::StructureFields() {
  static const structure::FieldTable t = {
      Field("Enable", &LayerSwitch::Enable, R"(inbound:"enable")")};
  return t;
}

const structure::FieldTable& SimpleObfs::StructureFields() {
  static const structure::FieldTable t = {
      Field("Enable", &SimpleObfs::Enable, R"(inbound:"enable,omitempty")"),
      Field("Mode", &SimpleObfs::Mode, R"(inbound:"mode,omitempty")")};
  return t;
}

void to_json(Json& j, const BrutalOptions& o) {
  j = Json{{"Enabled", o.Enabled}, {"Up", o.Up}, {"Down", o.Down}};
}

void to_json(Json& j, const MuxOption& o) {
  j = Json{{"Padding", o.Padding}, {"Brutal", o.Brutal}};
}

void to_json(Json& j, const LayerSwitch& o) {
  j = Json{{"Enable", o.Enable}};
}

void to_json(Json& j, const SimpleObfs& o) {
  j = Json{{"Enable", o.Enable}, {"Mode", o.Mode}};
}

void to_json(Json& j, const ShadowsocksServer& o) {
  j = Json{{"Enable", o.Enable},
           {"Listen", o.Listen},
           {"Password", o.Password},
           {"Cipher", o.Cipher},
           {"Udp", o.Udp},
           {"MuxOption", o.MuxOption},
           {"ShadowTLS", o.ShadowTLS},
           {"ResTLS", o.ResTLS},
           {"JLSConfig", o.JLSConfig},
           {"KcpTun", o.KcpTun},
           {"SimpleObfs", o.SimpleObfs}};
}

}  // namespace tarsel::listener::config

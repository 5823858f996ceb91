#include "listener/config/jls.h"

#include <nlohmann/json.hpp>

namespace tarsel::listener::config {

namespace structure = common::structure;
using structure::Field;

const structure::FieldTable& JLSUser::StructureFields() {
  static const structure::FieldTable t = {
      Field("Username", &JLSUser::Username, R"(inbound:"username,omitempty")"),
      Field("Password", &JLSUser::Password, R"(inbound:"password,omitempty")")};
  return t;
}

const structure::FieldTable& JLSConfig::StructureFields() {
  using O = JLSConfig;
  static const structure::FieldTable t = {
      Field("Enable", &O::Enable, R"(inbound:"enable")"),
      Field("Users", &O::Users, R"(inbound:"users,omitempty")"),
      Field("SNI", &O::SNI, R"(inbound:"sni,omitempty")"),
      Field("Dest", &O::Dest, R"(inbound:"dest,omitempty")"),
      Field("ALPN", &O::ALPN, R"(inbound:"alpn,omitempty")"),
      Field("Proxy", &O::Proxy, R"(inbound:"proxy,omitempty")"),
      Field("RateLimit", &O::RateLimit, R"(inbound:"rate-limit,omitempty")")};
  return t;
}

void to_json(nlohmann::ordered_json& j, const JLSUser& o) {
  j = nlohmann::ordered_json{{"Username", o.Username}};
}

void to_json(nlohmann::ordered_json& j, const JLSConfig& o) {
  j = nlohmann::ordered_json{{"Enable", o.Enable}, {"Users", o.Users}, {"SNI", o.SNI},
                             {"Dest", o.Dest},     {"Proxy", o.Proxy}, {"RateLimit", o.RateLimit}};
  if (o.ALPN) j["ALPN"] = *o.ALPN;
}

}  // namespace tarsel::listener::config

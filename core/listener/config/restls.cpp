#include "listener/config/restls.h"

#include <nlohmann/json.hpp>

namespace tarsel::listener::config {

using common::structure::Field;

const common::structure::FieldTable& ResTLS::StructureFields() {
  using O = ResTLS;
  static const common::structure::FieldTable t = {
      Field("Enable", &O::Enable, R"(inbound:"enable")"),
      Field("Dest", &O::Dest, R"(inbound:"dest")"),
      Field("Password", &O::Password, R"(inbound:"password")"),
      Field("RestlsScript", &O::RestlsScript, R"(inbound:"restls-script,omitempty")"),
      Field("MinRecordLen", &O::MinRecordLen, R"(inbound:"min-record-len,omitempty")"),
      Field("RateLimit", &O::RateLimit, R"(inbound:"rate-limit,omitempty")"),
      Field("Proxy", &O::Proxy, R"(inbound:"proxy,omitempty")")};
  return t;
}

void to_json(nlohmann::ordered_json& j, const ResTLS& o) {
  j = nlohmann::ordered_json{{"Enable", o.Enable},
                             {"Dest", o.Dest},
                             {"RestlsScript", o.RestlsScript},
                             {"MinRecordLen", o.MinRecordLen},
                             {"RateLimit", o.RateLimit},
                             {"Proxy", o.Proxy}};
}

}  // namespace tarsel::listener::config

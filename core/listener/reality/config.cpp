#include "listener/reality/config.h"

#include <nlohmann/json.hpp>

namespace tarsel::listener::reality {

namespace structure = common::structure;
using structure::Field;

const structure::FieldTable& LimitFallback::StructureFields() {
  static const structure::FieldTable t = {
      Field("AfterBytes", &LimitFallback::AfterBytes, R"(inbound:"after-bytes,omitempty")"),
      Field("BytesPerSec", &LimitFallback::BytesPerSec, R"(inbound:"bytes-per-sec,omitempty")"),
      Field("BurstBytesPerSec", &LimitFallback::BurstBytesPerSec,
            R"(inbound:"burst-bytes-per-sec,omitempty")")};
  return t;
}

const structure::FieldTable& Config::StructureFields() {
  static const structure::FieldTable t = {
      Field("Dest", &Config::Dest, R"(inbound:"dest")"),
      Field("PrivateKey", &Config::PrivateKey, R"(inbound:"private-key")"),
      Field("ShortID", &Config::ShortID, R"(inbound:"short-id")"),
      Field("ServerNames", &Config::ServerNames, R"(inbound:"server-names")"),
      Field("MaxTimeDifference", &Config::MaxTimeDifference,
            R"(inbound:"max-time-difference,omitempty")"),
      Field("Proxy", &Config::Proxy, R"(inbound:"proxy,omitempty")"),
      Field("LimitFallbackUpload", &Config::LimitFallbackUpload,
            R"(inbound:"limit-fallback-upload,omitempty")"),
      Field("LimitFallbackDownload", &Config::LimitFallbackDownload,
            R"(inbound:"limit-fallback-download,omitempty")")};
  return t;
}

void to_json(Json& j, const LimitFallback& l) {
  j = Json{{"AfterBytes", l.AfterBytes},
           {"BytesPerSec", l.BytesPerSec},
           {"BurstBytesPerSec", l.BurstBytesPerSec}};
}

void to_json(Json& j, const Config& c) {
  j = Json{{"Dest", c.Dest},
           {"PrivateKey", c.PrivateKey},
           {"ShortID", c.ShortID},
           {"ServerNames", c.ServerNames},
           {"MaxTimeDifference", c.MaxTimeDifference},
           {"Proxy", c.Proxy},
           {"LimitFallbackUpload", c.LimitFallbackUpload},
           {"LimitFallbackDownload", c.LimitFallbackDownload}};
}

}  // namespace tarsel::listener::reality

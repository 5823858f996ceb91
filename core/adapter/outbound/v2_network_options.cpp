#include "adapter/outbound/v2_network_options.h"

#include <utility>

#include "common/structure/decoder.h"

namespace tarsel::adapter::outbound {

using common::structure::Field;

const common::structure::FieldTable& HTTPOptions::StructureFields() {
  static const common::structure::FieldTable t = {
      Field("Method", &HTTPOptions::Method, R"(proxy:"method,omitempty")"),
      Field("Path", &HTTPOptions::Path, R"(proxy:"path,omitempty")"),
      Field("Headers", &HTTPOptions::Headers, R"(proxy:"headers,omitempty")"),
  };
  return t;
}

const common::structure::FieldTable& HTTP2Options::StructureFields() {
  static const common::structure::FieldTable t = {
      Field("Host", &HTTP2Options::Host, R"(proxy:"host,omitempty")"),
      Field("Path", &HTTP2Options::Path, R"(proxy:"path,omitempty")"),
  };
  return t;
}

transport::vmess::HTTPConfig HTTPOptions::Layer(std::string host) const {
  return {.Method = Method, .Host = std::move(host), .Path = Path, .Headers = Headers};
}

}  // namespace tarsel::adapter::outbound

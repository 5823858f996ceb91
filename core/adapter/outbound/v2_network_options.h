#pragma once
// The camouflage settings of the "http" and "h2" networks of V2-family entries.
#include <map>
#include <string>
#include <vector>

#include "common/structure/decoder.h"
#include "common/structure/fields.h"
#include "common/structure/value.h"
#include "transport/vmess/http_conn.h"

namespace tarsel::adapter::outbound {

// "http-opts": HTTP/1.1 requests in front of the stream.
struct HTTPOptions {
  std::string Method;
  std::vector<std::string> Path;
  std::map<std::string, std::vector<std::string>> Headers;

  static const common::structure::FieldTable& StructureFields();
  // The HTTP/1.1 layer these keys ask for, its requests naming `host`.
  transport::vmess::HTTPConfig Layer(std::string host) const;
};

// "h2-opts": the stream as one HTTP/2 request.
struct HTTP2Options {
  std::vector<std::string> Host;
  std::string Path;

  static const common::structure::FieldTable& StructureFields();
};

}  // namespace tarsel::adapter::outbound

#pragma once
// "mkcp-config": a VMess server carried by mKCP over UDP instead of TCP, with the mKCP
// settings under their own keys, handed to the transport as written.
#include <nlohmann/json.hpp>

#include "common/structure/decoder.h"
#include "transport/mkcp/config.h"

namespace tarsel::listener::config {

struct MKCPConfig : transport::mkcp::Config {
  bool Enable = false;  // "enable"
  static const common::structure::FieldTable& StructureFields();
};

void to_json(nlohmann::ordered_json& j, const MKCPConfig& o);

}  // namespace tarsel::listener::config

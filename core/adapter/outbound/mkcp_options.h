#pragma once
// MKCPOptions: the "mkcp-opts" record of the VMess adapter, handed unchanged to the mKCP
// transport (a zero field there means its default).
#include <cstdint>
#include <string>

#include "common/structure/decoder.h"
#include "transport/mkcp/config.h"

namespace tarsel::adapter::outbound {

struct MKCPOptions {
  uint32_t MTU = 0;
  uint32_t TTI = 0;
  uint32_t UplinkCapacity = 0;
  uint32_t DownlinkCapacity = 0;
  bool Congestion = false;
  uint32_t WriteBuffer = 0;
  uint32_t ReadBuffer = 0;
  std::string Seed;
  std::string Header;

  static const common::structure::FieldTable& StructureFields();
  transport::mkcp::Config Config() const;
};

}  // namespace tarsel::adapter::outbound

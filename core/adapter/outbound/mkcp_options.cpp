#include "adapter/outbound/mkcp_options.h"

namespace tarsel::adapter::outbound {

using common::structure::Field;

const common::structure::FieldTable& MKCPOptions::StructureFields() {
  using O = MKCPOptions;
  static const common::structure::FieldTable t = {
      Field("MTU", &O::MTU, R"(proxy:"mtu,omitempty")"),
      Field("TTI", &O::TTI, R"(proxy:"tti,omitempty")"),
      Field("UplinkCapacity", &O::UplinkCapacity, R"(proxy:"uplink-capacity,omitempty")"),
      Field("DownlinkCapacity", &O::DownlinkCapacity, R"(proxy:"downlink-capacity,omitempty")"),
      Field("Congestion", &O::Congestion, R"(proxy:"congestion,omitempty")"),
      Field("WriteBuffer", &O::WriteBuffer, R"(proxy:"write-buffer,omitempty")"),
      Field("ReadBuffer", &O::ReadBuffer, R"(proxy:"read-buffer,omitempty")"),
      Field("Seed", &O::Seed, R"(proxy:"seed,omitempty")"),
      Field("Header", &O::Header, R"(proxy:"header,omitempty")"),
  };
  return t;
}

transport::mkcp::Config MKCPOptions::Config() const {
  return {.MTU = MTU,
          .TTI = TTI,
          .UplinkCapacity = UplinkCapacity,
          .DownlinkCapacity = DownlinkCapacity,
          .Congestion = Congestion,
          .WriteBuffer = WriteBuffer,
          .ReadBuffer = ReadBuffer,
          .Seed = Seed,
          .Header = Header};
}

}  // namespace tarsel::adapter::outbound

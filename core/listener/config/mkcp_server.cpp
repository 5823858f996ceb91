#include "listener/config/mkcp_server.h"

namespace tarsel::listener::config {

namespace structure = common::structure;

namespace {

template <class M>
structure::FieldInfo MkcpField(std::string name, M transport::mkcp::Config::*member,
                               std::string tags) {
  return structure::Field<MKCPConfig, M>(std::move(name), member, std::move(tags));
}

}  // namespace

const structure::FieldTable& MKCPConfig::StructureFields() {
  using C = transport::mkcp::Config;
  static const structure::FieldTable t = {
      structure::Field("Enable", &MKCPConfig::Enable, R"(inbound:"enable,omitempty")"),
      MkcpField("MTU", &C::MTU, R"(inbound:"mtu,omitempty")"),
      MkcpField("TTI", &C::TTI, R"(inbound:"tti,omitempty")"),
      MkcpField("UplinkCapacity", &C::UplinkCapacity, R"(inbound:"uplink-capacity,omitempty")"),
      MkcpField("DownlinkCapacity", &C::DownlinkCapacity,
                R"(inbound:"downlink-capacity,omitempty")"),
      MkcpField("Congestion", &C::Congestion, R"(inbound:"congestion,omitempty")"),
      MkcpField("WriteBuffer", &C::WriteBuffer, R"(inbound:"write-buffer,omitempty")"),
      MkcpField("ReadBuffer", &C::ReadBuffer, R"(inbound:"read-buffer,omitempty")"),
      MkcpField("Seed", &C::Seed, R"(inbound:"seed,omitempty")"),
      MkcpField("Header", &C::Header, R"(inbound:"header,omitempty")"),
  };
  return t;
}

void to_json(nlohmann::ordered_json& j, const MKCPConfig& o) {
  j = {{"Enable", o.Enable},
       {"MTU", o.MTU},
       {"TTI", o.TTI},
       {"UplinkCapacity", o.UplinkCapacity},
       {"DownlinkCapacity", o.DownlinkCapacity},
       {"Congestion", o.Congestion},
       {"WriteBuffer", o.WriteBuffer},
       {"ReadBuffer", o.ReadBuffer},
       {"Seed", o.Seed},
       {"Header", o.Header}};
}

}  // namespace tarsel::listener::config

#include "listener/config/tlsmirror.h"

#include <nlohmann/json.hpp>

namespace tarsel::listener::config {

namespace structure = common::structure;
using structure::Field;

const structure::FieldTable& TLSMirrorTimeSpec::StructureFields() {
  using O = TLSMirrorTimeSpec;
  static const structure::FieldTable t = {
      Field("BaseNanoseconds", &O::BaseNanoseconds, R"(inbound:"base-nanoseconds,omitempty")"),
      Field("UniformRandomMultiplierNanoseconds", &O::UniformRandomMultiplierNanoseconds,
            R"(inbound:"uniform-random-multiplier-nanoseconds,omitempty")")};
  return t;
}

const structure::FieldTable& TLSMirrorSwitch::StructureFields() {
  static const structure::FieldTable t = {
      Field("Enabled", &TLSMirrorSwitch::Enabled, R"(inbound:"enabled,omitempty")")};
  return t;
}

const structure::FieldTable& TLSMirrorEnrolment::StructureFields() {
  using O = TLSMirrorEnrolment;
  static const structure::FieldTable t = {
      Field("PrimaryIngressOutbound", &O::PrimaryIngressOutbound,
            R"(inbound:"primary-ingress-outbound,omitempty")"),
      Field("PrimaryEgressOutbound", &O::PrimaryEgressOutbound,
            R"(inbound:"primary-egress-outbound,omitempty")")};
  return t;
}

const structure::FieldTable& TLSMirror::StructureFields() {
  using O = TLSMirror;
  static const structure::FieldTable t = {
      Field("PrimaryKey", &O::PrimaryKey, R"(inbound:"primary-key,omitempty")"),
      Field("ExplicitNonceCiphersuites", &O::ExplicitNonceCiphersuites,
            R"(inbound:"explicit-nonce-ciphersuites,omitempty")"),
      Field("DeferInstanceDerivedWriteTime", &O::DeferInstanceDerivedWriteTime,
            R"(inbound:"defer-instance-derived-write-time,omitempty")"),
      Field("TransportLayerPadding", &O::TransportLayerPadding,
            R"(inbound:"transport-layer-padding,omitempty")"),
      Field("ConnectionEnrolment", &O::ConnectionEnrolment,
            R"(inbound:"connection-enrolment,omitempty")"),
      Field("SequenceWatermarkingEnabled", &O::SequenceWatermarkingEnabled,
            R"(inbound:"sequence-watermarking-enabled,omitempty")"),
      Field("Dest", &O::Dest, R"(inbound:"dest,omitempty")"),
      Field("Proxy", &O::Proxy, R"(inbound:"proxy,omitempty")")};
  return t;
}

void to_json(nlohmann::ordered_json& j, const TLSMirror& o) {
  j = nlohmann::ordered_json{{"Enabled", !o.PrimaryKey.empty()},
                             {"ExplicitNonceCiphersuites", o.ExplicitNonceCiphersuites},
                             {"TransportLayerPadding", o.TransportLayerPadding.Enabled},
                             {"SequenceWatermarkingEnabled", o.SequenceWatermarkingEnabled},
                             {"Dest", o.Dest},
                             {"Proxy", o.Proxy}};
}

}  // namespace tarsel::listener::config

#pragma once
// The "tlsmirror-config" block of a listener entry: TLSMirror in front of the listener's
// protocol, with the real TLS site ("dest", reached through "proxy") that visitors get.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/structure/decoder.h"

namespace tarsel::listener::config {

struct TLSMirrorTimeSpec {
  uint64_t BaseNanoseconds = 0;                     // "base-nanoseconds"
  uint64_t UniformRandomMultiplierNanoseconds = 0;  // "uniform-random-multiplier-nanoseconds"
  static const common::structure::FieldTable& StructureFields();
};

struct TLSMirrorSwitch {
  bool Enabled = false;  // "enabled"
  static const common::structure::FieldTable& StructureFields();
};

struct TLSMirrorEnrolment {
  std::string PrimaryIngressOutbound;  // "primary-ingress-outbound"
  std::string PrimaryEgressOutbound;   // "primary-egress-outbound"
  static const common::structure::FieldTable& StructureFields();
};

struct TLSMirror {
  std::string PrimaryKey;                                 // "primary-key": on when set
  std::vector<uint16_t> ExplicitNonceCiphersuites;        // "explicit-nonce-ciphersuites"
  TLSMirrorTimeSpec DeferInstanceDerivedWriteTime;        // "defer-instance-derived-write-time"
  TLSMirrorSwitch TransportLayerPadding;                  // "transport-layer-padding"
  std::optional<TLSMirrorEnrolment> ConnectionEnrolment;  // "connection-enrolment"
  bool SequenceWatermarkingEnabled = false;               // "sequence-watermarking-enabled"
  std::string Dest;                                       // "dest": the site, "host:port"
  std::string Proxy;  // "proxy": the proxy the site is reached through (rules when empty)
  static const common::structure::FieldTable& StructureFields();
};

// The primary key stays out of what the listener shows.
void to_json(nlohmann::ordered_json& j, const TLSMirror& o);

}  // namespace tarsel::listener::config

#pragma once
// The "Addons" message of a VLESS request: a protobuf message with the flow name (field 1) and a
// seed (field 2). It is written and read by hand: two fields do not justify a protobuf runtime.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::transport::vless {

inline constexpr char kFlowVision[] = "xtls-rprx-vision";

struct Addons {
  std::string Flow;
  std::string Seed;

  friend bool operator==(const Addons&, const Addons&) = default;
};

// Proto3 form: empty fields are left out. Fails when the message would not fit the request's
// one-byte length.
Result<std::vector<uint8_t>> EncodeAddons(const Addons& a);

// Accepts unknown fields (skipped by their wire type), as any protobuf reader does.
Result<Addons> DecodeAddons(std::span<const uint8_t> bytes);

}  // namespace tarsel::transport::vless

#pragma once
// The settings a TLSMirror client or listener is configured with ("tlsmirror-opts" of a proxy,
// "tlsmirror-config" of a listener).
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::transport::tlsmirror {

// A delay of `base_nanoseconds` plus a uniformly random part below the multiplier.
struct TimeSpec {
  uint64_t base_nanoseconds = 0;
  uint64_t uniform_random_multiplier_nanoseconds = 0;

  // Draws afresh on every call.
  std::chrono::nanoseconds Duration() const;
};

struct Config {
  std::string primary_key;
  std::vector<uint16_t> explicit_nonce_cipher_suites;
  TimeSpec defer_instance_derived_write;
  bool transport_layer_padding = false;
  bool sequence_watermarking_enabled = false;
};

}  // namespace tarsel::transport::tlsmirror

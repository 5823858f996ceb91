// Feeds arbitrary bytes to the transport parameter reader as sent by a client (odd first
// byte) or a server; what it accepts must encode to parameters that read the same.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "transport/quic/transport_parameters.h"

namespace quic = tarsel::transport::quic;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const auto sender = (data[0] & 1) ? quic::Perspective::kClient : quic::Perspective::kServer;
  auto params = quic::DecodeTransportParameters({data + 1, size - 1}, sender);
  if (!params) return 0;
  const auto encoded = quic::EncodeTransportParameters(*params);
  auto again = quic::DecodeTransportParameters(encoded, sender);
  if (!again || quic::EncodeTransportParameters(*again) != encoded) std::abort();
  return 0;
}

// Arbitrary bytes as IP packets both ways: an incoming packet the tunnel takes holds the
// header of its version, and an outgoing one it sends has one hop less, an IPv4 header
// checksum that verifies, and nothing else changed.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "transport/masque/ip_packet.h"

namespace masque = tarsel::transport::masque;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> input(data, data + size);
  if (!masque::CheckIncomingPacket(input)) {
    const int version = input[0] >> 4;
    if ((version != 4 && version != 6) || input.size() < (version == 4 ? 20u : 40u)) std::abort();
  }
  std::vector<uint8_t> packet = input;
  if (masque::PrepareOutgoingPacket(packet)) {
    if (packet != input) std::abort();  // refused packets are left alone
    return 0;
  }
  if (input.empty()) return 0;
  if (input[0] >> 4 == 4) {
    if (packet[8] + 1 != input[8]) std::abort();
    const size_t header = std::min<size_t>(size_t{input[0] & 0x0fu} * 4, input.size());
    if (header >= 20 &&
        masque::InternetChecksum(std::span<const uint8_t>(packet).first(header)) != 0)
      std::abort();
    for (size_t i = 0; i < input.size(); ++i)
      if (i != 8 && i != 10 && i != 11 && packet[i] != input[i]) std::abort();
  } else {
    if (packet[7] + 1 != input[7]) std::abort();
    for (size_t i = 0; i < input.size(); ++i)
      if (i != 7 && packet[i] != input[i]) std::abort();
  }
  return 0;
}

// XPlus both ways: any datagram unmasks without harm, and anything masked with a key taken
// from the input unmasks back to itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "transport/hysteria/xplus.h"

namespace hy = tarsel::transport::hysteria;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t key_length = size > 0 ? data[0] % 33 : 0;
  if (size < 1 + key_length) return 0;
  hy::XPlus x(std::string(reinterpret_cast<const char*>(data + 1), key_length));
  const std::vector<uint8_t> packet(data + 1 + key_length, data + size);

  std::vector<uint8_t> arbitrary(data, data + size);
  (void)x.Deobfuscate(arbitrary);

  auto sealed = x.Obfuscate(packet);
  if (sealed.size() != packet.size() + hy::XPlus::kSaltLength) std::abort();
  auto opened = x.Deobfuscate(sealed);
  if (!packet.empty() && std::vector<uint8_t>(opened.begin(), opened.end()) != packet) std::abort();
  return 0;
}

// Salamander both ways: any datagram unmasks without harm, and anything masked with a key
// taken from the input unmasks back to itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "transport/hysteria2/salamander.h"

namespace hy2 = tarsel::transport::hysteria2;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t key_length = size > 0 ? data[0] % 33 : 0;
  if (size < 1 + key_length) return 0;
  hy2::Salamander s(std::string(reinterpret_cast<const char*>(data + 1), key_length));
  const std::vector<uint8_t> packet(data + 1 + key_length, data + size);

  std::vector<uint8_t> arbitrary(data, data + size);
  (void)s.Deobfuscate(arbitrary);

  auto sealed = s.Obfuscate(packet);
  if (sealed.size() != packet.size() + hy2::Salamander::kSaltLength) std::abort();
  auto opened = s.Deobfuscate(sealed);
  if (!packet.empty() && std::vector<uint8_t>(opened.begin(), opened.end()) != packet) std::abort();
  return 0;
}

// ClientHellos as a server reads them, and what the REALITY and ECH server sides make of them:
// any input is read or refused, and nothing reads past it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "component/tls/server/client_hello.h"
#include "component/tls/server/ech.h"
#include "component/tls/server/reality.h"

namespace server = tarsel::component::tls::server;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> message(data, data + size);
  auto hello = server::ParseClientHello(message);
  if (!hello) return 0;
  server::RealityServerConfig reality;
  reality.PrivateKey.fill(7);
  reality.ShortIds = {{}};
  (void)server::OpenRealityToken(*hello, message, reality);
  // An ECHConfig of id 0 with a fixed X25519 key: outer extensions naming it get opened.
  std::vector<uint8_t> config = {0xfe, 0x0d, 0x00, 0x30, 0x00, 0x00, 0x20, 0x00, 0x20};
  config.resize(config.size() + 32, 9);
  config.insert(config.end(), {0x00, 0x04, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 'p', 0x00, 0x00});
  (void)server::OpenEch(*hello, message, {{config, std::vector<uint8_t>(32, 5)}});
  return 0;
}

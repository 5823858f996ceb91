// Feeds arbitrary text to the static key and tls-crypt-v2 client key decoders (the first byte
// picks one): a decoded key always has its fixed length.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "transport/openvpn/client_config.h"
#include "transport/openvpn/control_protection.h"

namespace ovpn = tarsel::transport::openvpn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    auto k = ovpn::DecodeTLSCryptV2ClientKey(text);
    if (k && (k->client_key.size() != 256 || k->wrapped_key.empty())) std::abort();
  } else {
    auto k = ovpn::DecodeStaticKey(text);
    if (k && k->size() != 256) std::abort();
  }
  return 0;
}

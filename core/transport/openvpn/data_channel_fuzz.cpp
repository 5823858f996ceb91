// Feeds arbitrary bytes to the data-channel decryption of each cipher (the first byte picks
// it). A bad packet fails with an error and the channel still opens a good one afterwards.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "transport/openvpn/data_channel.h"

namespace ovpn = tarsel::transport::openvpn;

namespace {

ovpn::KeyMaterial Material(size_t n) {
  std::vector<uint8_t> a(n, 1), b(64, 2), c(n, 3), d(64, 4);
  return {a, b, c, d};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kCiphers[] = {"AES-128-GCM", "AES-256-GCM", "CHACHA20-POLY1305",
                                         "AES-128-CBC", "AES-256-CBC"};
  const char* cipher = kCiphers[data[0] % 5];
  const size_t key = (data[0] % 5 == 0 || data[0] % 5 == 3) ? 16 : 32;
  ovpn::KeyMaterial m = Material(key);
  ovpn::KeyMaterial mirror{m.RecvCipherKey, m.RecvHMACKey, m.SendCipherKey, m.SendHMACKey};
  auto recv = ovpn::DataChannel::New(&m, cipher, "SHA1", 5, 0);
  auto send = ovpn::DataChannel::New(&mirror, cipher, "SHA1", 5, 0);
  if (!recv || !send) std::abort();
  std::vector<uint8_t> packet(data + 1, data + size);
  (void)(*recv)->Decrypt(packet);
  auto good = (*send)->Encrypt(std::vector<uint8_t>{0x45, 0, 0, 20});
  if (!good) std::abort();
  // The fuzzed packet may have taken id 1 itself only by carrying a valid tag, which it cannot.
  if (!(*recv)->Decrypt(*good)) std::abort();
  return 0;
}

#include "transport/simple-obfs/obfs_conn.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <string>

namespace tarsel::transport::simple_obfs {

std::string RandomWebSocketKey() {
  std::array<uint8_t, 16> raw{};
  RAND_bytes(raw.data(), static_cast<int>(raw.size()));
  std::array<unsigned char, 25> text{};
  const int n = EVP_EncodeBlock(text.data(), raw.data(), static_cast<int>(raw.size()));
  std::string out(reinterpret_cast<const char*>(text.data()), static_cast<size_t>(n));
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

}  // namespace tarsel::transport::simple_obfs

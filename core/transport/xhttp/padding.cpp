#include "transport/xhttp/padding.h"

#include <openssl/rand.h>

#include <cmath>
#include <cstdlib>

namespace tarsel::transport::xhttp {

// RFC 7541 Appendix B, the bit length column, sixteen symbols a row.
const std::array<uint8_t, 256> kHuffmanCodeLengths = {
    13, 23, 28, 28, 28, 28, 28, 28, 28, 24, 30, 28, 28, 30, 28, 28,  // 0
    28, 28, 28, 28, 28, 28, 30, 28, 28, 28, 28, 28, 28, 28, 28, 28,  // 16
    6,  10, 10, 12, 13, 6,  8,  11, 10, 10, 8,  11, 8,  6,  6,  6,   // 32
    5,  5,  5,  6,  6,  6,  6,  6,  6,  6,  7,  8,  15, 6,  12, 10,  // 48
    13, 6,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,   // 64
    7,  7,  7,  7,  7,  7,  7,  7,  8,  7,  8,  13, 19, 13, 14, 6,   // 80
    15, 5,  6,  5,  6,  5,  6,  6,  6,  5,  7,  7,  6,  6,  6,  5,   // 96
    6,  7,  6,  5,  5,  6,  7,  7,  7,  7,  7,  15, 11, 14, 13, 28,  // 112
    20, 22, 20, 20, 22, 22, 22, 23, 22, 23, 23, 23, 23, 23, 24, 23,  // 128
    24, 24, 22, 23, 24, 23, 23, 23, 23, 21, 22, 23, 22, 23, 23, 24,  // 144
    22, 21, 20, 22, 22, 23, 23, 21, 23, 22, 22, 24, 21, 22, 23, 23,  // 160
    21, 21, 22, 21, 23, 22, 23, 23, 20, 22, 22, 22, 23, 22, 22, 23,  // 176
    26, 26, 20, 19, 22, 23, 22, 25, 26, 26, 26, 27, 27, 26, 24, 25,  // 192
    19, 21, 26, 27, 27, 26, 27, 24, 21, 21, 26, 26, 28, 27, 27, 27,  // 208
    20, 24, 20, 21, 22, 21, 21, 23, 22, 22, 25, 25, 24, 24, 26, 23,  // 224
    26, 27, 26, 26, 27, 27, 27, 27, 27, 28, 27, 27, 27, 27, 27, 26,  // 240
};

int64_t HuffmanEncodedSize(std::string_view s) {
  int64_t bits = 0;
  for (unsigned char c : s)
    bits += kHuffmanCodeLengths[c];
  return (bits + 7) / 8;
}

std::string GenerateTokenishPaddingBase62(int64_t n) {
  static constexpr std::string_view kBase62 =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  int64_t length = static_cast<int64_t>(std::ceil(static_cast<double>(n) / 0.8));
  if (length < 1) length = 1;
  std::string out;
  out.reserve(static_cast<size_t>(length));
  unsigned char block[256];
  while (static_cast<int64_t>(out.size()) < length) {
    if (RAND_bytes(block, sizeof block) != 1) return {};
    for (unsigned char b : block) {
      if (b >= 248) continue;
      out.push_back(kBase62[b % 62]);
      if (static_cast<int64_t>(out.size()) == length) break;
    }
  }
  bool next_x = true;
  for (int step = 0; step < 150; ++step) {
    int64_t d = HuffmanEncodedSize(out) - n;
    if (std::llabs(d) <= 2) break;
    if (d < 0) {
      out.push_back(next_x ? 'X' : 'Z');
      next_x = !next_x;
    } else {
      if (out.size() <= 1) break;
      out.pop_back();
    }
  }
  return out;
}

std::string GeneratePadding(std::string_view method, int64_t n) {
  if (n <= 0) return {};
  if (method == "tokenish") {
    std::string s = GenerateTokenishPaddingBase62(n);
    if (!s.empty()) return s;
  }
  return std::string(static_cast<size_t>(n), 'X');
}

}  // namespace tarsel::transport::xhttp

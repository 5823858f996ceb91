#include "netstack/checksum.h"

#include <cstring>

namespace tarsel::netstack {

namespace {

// Sums `data` as native-order 16-bit words, folded to 16 bits. The one's complement sum does not
// depend on byte order (RFC 1071 2(B)), so the caller swaps the result once instead of every
// word; reading 8 bytes at a time with an end-around carry makes this several times faster than
// a loop over 16-bit words, which matters on 9000-byte segments.
uint16_t NativeSum(const uint8_t* p, size_t n) {
  uint64_t sum = 0;
  const auto add = [&sum](uint64_t word) {
    sum += word;
    sum += sum < word ? 1 : 0;
  };
  for (; n >= 32; p += 32, n -= 32) {
    uint64_t w[4];
    std::memcpy(w, p, 32);
    add(w[0]);
    add(w[1]);
    add(w[2]);
    add(w[3]);
  }
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    add(w);
  }
  // The tail, 0 to 7 bytes, zero-padded to a whole word: the padding adds nothing.
  uint64_t tail = 0;
  if (n > 0) std::memcpy(&tail, p, n);  // an empty span may carry a null pointer
  add(tail);
  sum = (sum & 0xffffffff) + (sum >> 32);
  sum = (sum & 0xffffffff) + (sum >> 32);
  sum = (sum & 0xffff) + (sum >> 16);
  sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(sum);
}

uint16_t ToBigEndianWord(uint16_t native) {
  const uint16_t probe = 1;
  uint8_t first = 0;
  std::memcpy(&first, &probe, 1);
  return first == 1 ? static_cast<uint16_t>(native << 8 | native >> 8) : native;
}

}  // namespace

uint32_t ChecksumAdd(uint32_t sum, std::span<const uint8_t> data) {
  const uint64_t total = uint64_t{sum} + ToBigEndianWord(NativeSum(data.data(), data.size()));
  return static_cast<uint32_t>((total & 0xffffffff) + (total >> 32));
}

uint16_t ChecksumFinish(uint32_t sum) {
  while (sum >> 16)
    sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

uint32_t PseudoHeaderSum(const boost::asio::ip::address& src, const boost::asio::ip::address& dst,
                         uint8_t protocol, uint32_t length) {
  uint32_t sum = 0;
  if (src.is_v4()) {
    sum = ChecksumAdd(sum, src.to_v4().to_bytes());
    sum = ChecksumAdd(sum, dst.to_v4().to_bytes());
  } else {
    sum = ChecksumAdd(sum, src.to_v6().to_bytes());
    sum = ChecksumAdd(sum, dst.to_v6().to_bytes());
  }
  const uint8_t tail[8] = {static_cast<uint8_t>(length >> 24),
                           static_cast<uint8_t>(length >> 16),
                           static_cast<uint8_t>(length >> 8),
                           static_cast<uint8_t>(length),
                           0,
                           0,
                           0,
                           protocol};
  return ChecksumAdd(sum, tail);
}

}  // namespace tarsel::netstack

#include "netstack/checksum.h"

#include <cstring>

namespace tarsel::netstack {

namespace {

// Sums `data` as native-order 16-bit words, folded to 16 bits. The one's complement sum does not
// depend on byte order (RFC 1071 2(B)), so the caller swaps the result once instead of every
// word. 32-bit words are added into 64-bit sums, which cannot overflow below 16 GiB, so there is
// no carry to follow from word to word, and four independent sums let the processor add several
// words per cycle; this matters on 9000-byte segments. The carries are folded in at the end.
uint16_t NativeSum(const uint8_t* p, size_t n) {
  uint64_t sums[4] = {0, 0, 0, 0};
  for (; n >= 32; p += 32, n -= 32) {
    uint32_t w[8];
    std::memcpy(w, p, 32);
    sums[0] += uint64_t{w[0]} + w[4];
    sums[1] += uint64_t{w[1]} + w[5];
    sums[2] += uint64_t{w[2]} + w[6];
    sums[3] += uint64_t{w[3]} + w[7];
  }
  uint64_t sum = sums[0] + sums[1] + sums[2] + sums[3];
  for (; n >= 4; p += 4, n -= 4) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    sum += w;
  }
  // The tail, 0 to 3 bytes, zero-padded to a whole word: the padding adds nothing.
  uint32_t tail = 0;
  if (n > 0) std::memcpy(&tail, p, n);  // an empty span may carry a null pointer
  sum += tail;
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

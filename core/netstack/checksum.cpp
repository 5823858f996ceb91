#include "netstack/checksum.h"

namespace tarsel::netstack {

uint32_t ChecksumAdd(uint32_t sum, std::span<const uint8_t> data) {
  uint64_t s = sum;
  size_t i = 0;
  for (; i + 1 < data.size(); i += 2)
    s += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if (i < data.size()) s += static_cast<uint32_t>(data[i] << 8);
  while (s >> 32)
    s = (s & 0xffffffff) + (s >> 32);
  return static_cast<uint32_t>(s);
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

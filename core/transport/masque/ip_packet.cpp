/*
 * Edits and checks raw IP packets in place, going by the version in the top four bits of the first
 * byte. Outgoing packets are checked before a byte is written, so a refused one stays unchanged.
 */
#include "transport/masque/ip_packet.h"

#include <algorithm>

namespace tarsel::transport::masque {

uint16_t InternetChecksum(std::span<const uint8_t> header) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < header.size(); i += 2)
    sum += static_cast<uint32_t>(header[i] << 8 | header[i + 1]);
  // An odd last byte counts as the high half of a word padded with zero.
  if (header.size() % 2) sum += static_cast<uint32_t>(header.back() << 8);
  // One fold can carry again: 0x1ffff gives 0x10000, then 1.
  while (sum >> 16)
    sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

Error PrepareOutgoingPacket(std::span<uint8_t> packet) {
  if (packet.empty()) return {};
  const int version = packet[0] >> 4;
  if (version == 4) {
    if (packet.size() < 20) return Error::New("connect-ip: IPv4 packet too short");
    // A TTL of 2 is the lowest that passes and leaves as 1.
    if (packet[8] < 2) return Errorf("connect-ip: datagram TTL too small: %d", int{packet[8]});
    packet[8] -= 1;
    // A header length beyond the packet counts only what is there.
    const size_t header = std::min<size_t>(size_t{packet[0] & 0x0fu} * 4, packet.size());
    // The checksum field lies inside the summed header, so it must be zero while the sum is taken.
    packet[10] = 0;
    packet[11] = 0;
    const uint16_t sum = InternetChecksum(packet.first(header));
    packet[10] = static_cast<uint8_t>(sum >> 8);
    packet[11] = static_cast<uint8_t>(sum);
    return {};
  }
  if (version == 6) {
    if (packet.size() < 40) return Error::New("connect-ip: IPv6 packet too short");
    if (packet[7] < 2)
      return Errorf("connect-ip: datagram Hop Limit too small: %d", int{packet[7]});
    // IPv6 has no header checksum, so nothing else changes.
    packet[7] -= 1;
    return {};
  }
  return Errorf("connect-ip: unknown IP versions: %d", version);
}

Error CheckIncomingPacket(std::span<const uint8_t> packet) {
  if (packet.empty()) return Error::New("connect-ip: empty packet");
  const int version = packet[0] >> 4;
  if (version != 4 && version != 6) return Errorf("connect-ip: unknown IP versions: %d", version);
  if (packet.size() < (version == 4 ? 20u : 40u))
    return Error::New("connect-ip: malformed datagram: too short");
  return {};
}

}  // namespace tarsel::transport::masque

/*
 * Converts between a SOCKS5 datagram and its address and payload; encoding copies both into a new
 * vector, while decoding returns views into its input.
 */
#include "transport/socks5/udp_packet.h"

namespace tarsel::transport::socks5 {

Result<std::vector<uint8_t>> EncodeUDPPacket(AddrView addr, std::span<const uint8_t> payload) {
  if (addr.empty()) return Error::New("address is invalid");
  std::vector<uint8_t> out;
  out.reserve(3 + addr.size() + payload.size());
  out.insert(out.end(), {0, 0, 0});
  out.insert(out.end(), addr.begin(), addr.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

DecodedUDPPacket DecodeUDPPacket(std::span<const uint8_t> packet) {
  if (packet.size() < 5) return {std::nullopt, {}, Error::New("insufficient length of packet")};
  if (packet[0] != 0 || packet[1] != 0) {
    return {std::nullopt, {}, Error::New("reserved fields should be zero")};
  }
  if (packet[2] != 0) return {std::nullopt, {}, Error::New("discarding fragmented payload")};
  auto rest = packet.subspan(3);
  auto addr = SplitAddr(rest);
  if (!addr) return {std::nullopt, rest, Error::New("failed to read UDP header")};
  // The address size includes type and port: in 0,0,0,1,1,2,3,4,0,80,'x' it is 7, which leaves 'x'
  // as payload.
  return {addr, rest.subspan(addr->size()), {}};
}

}  // namespace tarsel::transport::socks5

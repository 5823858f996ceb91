// The packet checks of both tunnel forms: TTL and Hop Limit go down by one with a checksum that
// verifies, packets that would expire or are cut short are refused with their reason.
#include "transport/masque/ip_packet.h"

#include <gtest/gtest.h>

namespace tarsel::transport::masque {
namespace {

// A UDP packet's IPv4 header with a valid checksum, cut to `size` bytes.
std::vector<uint8_t> Ipv4(uint8_t ttl, size_t size = 28) {
  std::vector<uint8_t> p(std::max<size_t>(size, 20), 0);
  p[0] = 0x45;
  p[2] = static_cast<uint8_t>(size >> 8);
  p[3] = static_cast<uint8_t>(size);
  p[8] = ttl;
  p[9] = 17;
  const uint8_t addresses[] = {10, 0, 0, 2, 10, 0, 0, 1};
  std::copy(std::begin(addresses), std::end(addresses), p.begin() + 12);
  const uint16_t sum = InternetChecksum(std::span<const uint8_t>(p).first(20));
  p[10] = static_cast<uint8_t>(sum >> 8);
  p[11] = static_cast<uint8_t>(sum);
  p.resize(size);
  return p;
}

std::vector<uint8_t> Ipv6(uint8_t hop_limit, size_t size = 48) {
  std::vector<uint8_t> p(size, 0);
  p[0] = 0x60;
  p[7] = hop_limit;
  return p;
}

TEST(IpPacket, OutgoingPacketsLoseOneHopOrAreRefused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> packet;
    std::string error;
    int hops_byte;  // -1: unchanged
    int hops_after;
  };
  const Case cases[] = {
      {"ipv4 ttl 64", Ipv4(64), "", 8, 63},
      {"ipv4 ttl 2", Ipv4(2), "", 8, 1},
      {"ipv4 ttl 1", Ipv4(1), "connect-ip: datagram TTL too small: 1", 8, 1},
      {"ipv4 ttl 0", Ipv4(0), "connect-ip: datagram TTL too small: 0", 8, 0},
      {"ipv4 short", Ipv4(64, 19), "connect-ip: IPv4 packet too short", -1, 0},
      {"ipv6 hop 64", Ipv6(64), "", 7, 63},
      {"ipv6 hop 1", Ipv6(1), "connect-ip: datagram Hop Limit too small: 1", 7, 1},
      {"ipv6 short", Ipv6(64, 39), "connect-ip: IPv6 packet too short", -1, 0},
      {"version 5", {0x50, 1, 2, 3}, "connect-ip: unknown IP versions: 5", -1, 0},
      {"empty", {}, "", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> packet = c.packet;
    Error err = PrepareOutgoingPacket(packet);
    EXPECT_EQ(err.text(), c.error);
    if (c.hops_byte >= 0) {
      EXPECT_EQ(packet[static_cast<size_t>(c.hops_byte)], c.hops_after);
    }
    if (!err && !packet.empty() && packet[0] >> 4 == 4) {
      // A header whose checksum is right sums to zero.
      EXPECT_EQ(InternetChecksum(std::span<const uint8_t>(packet).first(20)), 0);
    }
    if (err) {
      EXPECT_EQ(packet, c.packet) << "a refused packet stays as it was";
    }
  }
}

TEST(IpPacket, IncomingPacketsMustHoldTheirHeader) {
  struct Case {
    std::vector<uint8_t> packet;
    std::string error;
  };
  std::vector<uint8_t> ten(10, 0);
  ten[0] = 0x45;
  const Case cases[] = {
      {Ipv4(64), ""},
      {Ipv4(1), ""},  // expiring is for the sender to check
      {ten, "connect-ip: malformed datagram: too short"},
      {Ipv6(64), ""},
      {Ipv6(64, 39), "connect-ip: malformed datagram: too short"},
      {{}, "connect-ip: empty packet"},
      {{0x00, 1}, "connect-ip: unknown IP versions: 0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CheckIncomingPacket(c.packet).text(), c.error) << c.packet.size();
}

}  // namespace
}  // namespace tarsel::transport::masque

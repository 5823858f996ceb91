/*
 * Encodes the outgoing DISCOVER and decodes the datagrams that come back, both against the fixed
 * BOOTP layout followed by the magic cookie and the options. ParseReply checks each length before
 * it reads and copies what it needs, so a Reply does not depend on the datagram afterwards. It
 * fills the options map that Type() and DNSServers() interpret later; these two report no errors,
 * and a missing option gives 0 or an empty list.
 */
#include "component/dhcp/message.h"

#include <algorithm>

namespace tarsel::component::dhcp {

namespace {

// op, htype, hlen, hops, xid, secs, flags, ciaddr, yiaddr, siaddr, giaddr, chaddr, sname, file
constexpr size_t kFixedSize = 236;
constexpr uint8_t kMagicCookie[] = {99, 130, 83, 99};
constexpr uint8_t kOptionPad = 0;
constexpr uint8_t kOptionEnd = 255;
constexpr uint8_t kHardwareEthernet = 1;
// The server answers by broadcast: the client has no address yet to receive unicast on.
constexpr uint16_t kFlagBroadcast = 0x8000;

// Big-endian, as on the wire: the bytes 10, 0, 0, 9 give 0x0a000009. `p` must hold at least four
// bytes.
uint32_t ReadUint32(std::span<const uint8_t> p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

uint8_t Reply::Type() const {
  auto it = options.find(kOptionMessageType);
  // ParseReply joins repeated options, so a message with option 53 twice has a two-byte value here
  // and reads as 0, like one without it.
  if (it == options.end() || it->second.size() != 1) return 0;
  return it->second[0];
}

std::vector<boost::asio::ip::address_v4> Reply::DNSServers() const {
  std::vector<boost::asio::ip::address_v4> out;
  auto it = options.find(kOptionDomainNameServers);
  if (it == options.end()) return out;
  const auto& bytes = it->second;
  // Five bytes give one address: at i = 4 the test 8 <= 5 fails.
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
    out.emplace_back(boost::asio::ip::address_v4::bytes_type{bytes[i], bytes[i + 1], bytes[i + 2],
                                                             bytes[i + 3]});
  return out;
}

std::vector<uint8_t> BuildDiscover(uint32_t xid, std::span<const uint8_t> hardware_addr) {
  std::vector<uint8_t> out(kFixedSize, 0);
  // chaddr is 16 bytes wide; copying more would run into sname.
  const size_t hlen = std::min<size_t>(hardware_addr.size(), 16);
  out[0] = 1;  // BOOTREQUEST
  out[1] = kHardwareEthernet;
  out[2] = static_cast<uint8_t>(hlen);
  out[4] = static_cast<uint8_t>(xid >> 24);
  out[5] = static_cast<uint8_t>(xid >> 16);
  out[6] = static_cast<uint8_t>(xid >> 8);
  out[7] = static_cast<uint8_t>(xid);
  out[10] = static_cast<uint8_t>(kFlagBroadcast >> 8);
  out[11] = static_cast<uint8_t>(kFlagBroadcast);
  std::copy_n(hardware_addr.begin(), hlen, out.begin() + 28);
  out.insert(out.end(), std::begin(kMagicCookie), std::end(kMagicCookie));
  out.insert(out.end(), {kOptionMessageType, 1, static_cast<uint8_t>(MessageType::kDiscover)});
  out.insert(out.end(), {kOptionParameterRequestList, 1, kOptionDomainNameServers});
  out.push_back(kOptionEnd);
  // Some relays drop BOOTP messages shorter than the 300 bytes of RFC 1542.
  if (out.size() < 300) out.resize(300, kOptionPad);
  return out;
}

Result<Reply> ParseReply(std::span<const uint8_t> datagram) {
  if (datagram.size() < kFixedSize + sizeof(kMagicCookie))
    return Errorf("dhcp: message too short (%d bytes)", datagram.size());
  if (!std::equal(std::begin(kMagicCookie), std::end(kMagicCookie), datagram.begin() + kFixedSize))
    return Error::New("dhcp: no magic cookie");
  Reply reply;
  reply.op = datagram[0];
  // Op 1 passes too, so a caller that wants server replies has to look at `op` itself.
  if (reply.op != 1 && reply.op != 2) return Errorf("dhcp: unknown op %d", reply.op);
  if (datagram[2] > 16) return Errorf("dhcp: hardware address length %d", datagram[2]);
  reply.xid = ReadUint32(datagram.subspan(4, 4));
  reply.yiaddr = boost::asio::ip::address_v4(ReadUint32(datagram.subspan(16, 4)));
  std::copy_n(datagram.begin() + 28, 16, reply.chaddr.begin());

  size_t at = kFixedSize + sizeof(kMagicCookie);
  bool ended = false;
  while (at < datagram.size()) {
    const uint8_t code = datagram[at++];
    if (code == kOptionPad) continue;
    if (code == kOptionEnd) {
      ended = true;
      break;
    }
    if (at >= datagram.size()) return Errorf("dhcp: option %d has no length", code);
    const size_t length = datagram[at++];
    // `at` is at most the size here, so the subtraction cannot wrap. A length equal to the rest is
    // fine.
    if (datagram.size() - at < length) return Errorf("dhcp: option %d is cut short", code);
    // Creates the entry even for a zero-length option, which is then present but empty.
    auto& value = reply.options[code];
    value.insert(value.end(), datagram.begin() + static_cast<ptrdiff_t>(at),
                 datagram.begin() + static_cast<ptrdiff_t>(at + length));
    at += length;
  }
  // Running out of bytes before option 255 counts as truncation, so even a bare 240-byte message
  // fails.
  if (!ended) return Error::New("dhcp: options without end");
  return reply;
}

}  // namespace tarsel::component::dhcp

// Arbitrary packets into one stack instance, as a session: each packet is a 2-byte length, a
// control byte and the bytes. The control byte's low bit asks the harness to fill in correct
// checksums, so that the fuzzer reaches the TCP, UDP and ICMP code behind them; its next bit
// hands the packet over as an offloading device does, with its checksum left unchecked.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>

#include "netstack/checksum.h"
#include "netstack/offload_header.h"
#include "netstack/stack.h"

namespace {

namespace netstack = tarsel::netstack;
namespace conn = tarsel::common::net::conn;

conn::Task<void> EchoSome(conn::ConnPtr stream) {
  uint8_t buf[2048];
  auto r = co_await stream->Read(buf);
  if (!r.err) co_await stream->Write(std::span(buf, r.n));
  stream->Close();
}

class Handler : public netstack::StackHandler {
 public:
  void NewConnection(conn::ConnPtr stream, netstack::Endpoint, netstack::Endpoint) override {
    boost::asio::co_spawn(stream->get_executor(), EchoSome(stream), boost::asio::detached);
  }
  void NewPacket(std::vector<uint8_t> payload, netstack::Endpoint, netstack::Endpoint destination,
                 std::shared_ptr<netstack::UdpReply> reply) override {
    reply->Send(std::move(payload), destination);
  }
  std::shared_ptr<netstack::EchoForwarder> PrepareEcho(const boost::asio::ip::address&,
                                                       const boost::asio::ip::address&) override {
    return nullptr;
  }
};

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// Writes valid IPv4 header and transport checksums where the layout allows it.
void FixChecksums(std::vector<uint8_t>& p) {
  if (p.size() < 20 || (p[0] >> 4) != 4) return;
  const size_t header = (p[0] & 0x0f) * 4u;
  if (header < 20 || header > p.size()) return;
  Put16(&p[2], static_cast<uint16_t>(p.size()));
  p[6] &= 0x40;  // no fragments: those have their own path
  p[7] = 0;
  p[10] = p[11] = 0;
  Put16(&p[10], netstack::ChecksumFinish(netstack::ChecksumAdd(0, std::span(p).first(header))));
  std::array<uint8_t, 4> s{}, d{};
  std::copy(p.data() + 12, p.data() + 16, s.begin());
  std::copy(p.data() + 16, p.data() + 20, d.begin());
  const boost::asio::ip::address src = boost::asio::ip::address_v4(s);
  const boost::asio::ip::address dst = boost::asio::ip::address_v4(d);
  const std::span<uint8_t> l4 = std::span(p).subspan(header);
  const uint8_t proto = p[9];
  size_t at = 0;
  uint32_t sum = 0;
  if (proto == netstack::kProtoTCP && l4.size() >= 20) {
    at = 16;
    sum = netstack::PseudoHeaderSum(src, dst, proto, static_cast<uint32_t>(l4.size()));
  } else if (proto == netstack::kProtoUDP && l4.size() >= 8) {
    at = 6;
    Put16(&l4[4], static_cast<uint16_t>(l4.size()));
    sum = netstack::PseudoHeaderSum(src, dst, proto, static_cast<uint32_t>(l4.size()));
  } else if (proto == netstack::kProtoICMP && l4.size() >= 8) {
    at = 2;
  } else {
    return;
  }
  l4[at] = l4[at + 1] = 0;
  Put16(&l4[at], netstack::ChecksumFinish(netstack::ChecksumAdd(sum, l4)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  boost::asio::io_context io;
  netstack::StackOptions options;
  options.mtu = 1500;
  options.offload = true;
  auto stack = *netstack::Stack::Create(io.get_executor(), options, std::make_shared<Handler>());
  std::vector<std::vector<uint8_t>> packets;
  size_t i = 0;
  while (i + 3 <= size) {
    const size_t length = static_cast<size_t>(data[i] << 8 | data[i + 1]) % 2048;
    const bool fix = data[i + 2] & 1;
    netstack::OffloadHeader header;
    if (data[i + 2] & 2) header.flags = netstack::OffloadHeader::kNeedsChecksum;
    i += 3;
    const size_t n = std::min(length, size - i);
    std::vector<uint8_t> ip(data + i, data + i + n);
    i += n;
    if (fix) FixChecksums(ip);
    std::vector<uint8_t> packet(netstack::OffloadHeader::kSize);
    header.Write(std::span(packet).first<netstack::OffloadHeader::kSize>());
    packet.insert(packet.end(), ip.begin(), ip.end());
    const std::span<const uint8_t> one(packet);
    stack->Write(std::span(&one, 1), netstack::OffloadHeader::kSize);
    io.poll();
  }
  stack->Close();
  io.poll();
  return 0;
}

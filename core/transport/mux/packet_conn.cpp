#include "transport/mux/packet_conn.h"

#include <algorithm>
#include <vector>

#include "transport/mux/request.h"
#include "transport/socks5/read_addr.h"

namespace tarsel::transport::mux {

using conn::IoResult;
using conn::ReadFromResult;
using conn::Task;

StreamPacketConn::StreamPacketConn(conn::ConnPtr stream, bool packet_addr, conn::Addr destination,
                                   bool read_status_first)
    : PacketConnOverStream(std::move(stream)),
      packet_addr_(packet_addr),
      destination_(std::move(destination)),
      read_status_(read_status_first) {}

Task<ReadFromResult> StreamPacketConn::ReadFrom(std::span<uint8_t> p) {
  if (read_status_) {
    read_status_ = false;
    if (Error err = co_await ReadStreamResponse(*inner_)) co_return ReadFromResult{0, {}, err};
  }
  conn::Addr from = destination_;
  if (packet_addr_) {
    auto addr = co_await socks5::ReadAddr0(*inner_);
    if (!addr) co_return ReadFromResult{0, {}, addr.error()};
    auto udp = socks5::UDPAddr(addr->view());
    from = udp ? *udp : conn::Addr{};
  }
  uint8_t len[2];
  if (Error err = co_await socks5::ReadFull(*inner_, len)) co_return ReadFromResult{0, {}, err};
  const size_t n = size_t(len[0]) << 8 | len[1];
  // A datagram longer than p is cut; the rest is dropped to keep the framing.
  std::vector<uint8_t> spill;
  const size_t keep = std::min(n, p.size());
  if (Error err = co_await socks5::ReadFull(*inner_, p.first(keep)))
    co_return ReadFromResult{0, {}, err};
  if (n > keep) {
    spill.resize(n - keep);
    if (Error err = co_await socks5::ReadFull(*inner_, spill)) co_return ReadFromResult{0, {}, err};
  }
  co_return ReadFromResult{keep, from, {}};
}

Task<IoResult> StreamPacketConn::WriteTo(std::span<const uint8_t> p, const conn::Addr& addr) {
  if (p.size() > 0xffff) co_return IoResult{0, Error::New("datagram too large")};
  std::vector<uint8_t> frame;
  if (packet_addr_) {
    auto target = socks5::ParseAddrToSocksAddr(addr);
    if (!target) co_return IoResult{0, Error::New("address is invalid")};
    frame = target->bytes();
  }
  frame.push_back(static_cast<uint8_t>(p.size() >> 8));
  frame.push_back(static_cast<uint8_t>(p.size()));
  frame.insert(frame.end(), p.begin(), p.end());
  IoResult r = co_await inner_->Write(frame);
  if (r.err) co_return IoResult{0, r.err};
  co_return IoResult{p.size(), {}};
}

}  // namespace tarsel::transport::mux

#include "transport/mieru/udp_associate.h"

#include <cstring>

#include "transport/layer/on_executor.h"
#include "transport/socks5/read_addr.h"
#include "transport/socks5/udp_packet.h"

namespace tarsel::transport::mieru {

namespace conn = common::net::conn;

std::vector<uint8_t> FrameDatagram(std::span<const uint8_t> socks_datagram) {
  std::vector<uint8_t> frame;
  frame.reserve(socks_datagram.size() + 4);
  frame.push_back(0x00);
  frame.push_back(static_cast<uint8_t>(socks_datagram.size() >> 8));
  frame.push_back(static_cast<uint8_t>(socks_datagram.size()));
  frame.insert(frame.end(), socks_datagram.begin(), socks_datagram.end());
  frame.push_back(0xff);
  return frame;
}

conn::Task<conn::ReadFromResult> UdpAssociateConn::ReadFrom(std::span<uint8_t> p) {
  std::array<uint8_t, 3> head;
  if (Error err = co_await socks5::ReadFull(*inner_, head))
    co_return conn::ReadFromResult{0, {}, err};
  if (head[0] != 0x00)
    co_return conn::ReadFromResult{0, {}, Error::New("mieru UDP frame does not start with 00")};
  const size_t length = size_t{head[1]} << 8 | head[2];
  const auto body = std::span(read_buf_).first(length);
  if (Error err = co_await socks5::ReadFull(*inner_, body))
    co_return conn::ReadFromResult{0, {}, err};
  uint8_t tail = 0;
  if (Error err = co_await socks5::ReadFull(*inner_, std::span(&tail, 1)))
    co_return conn::ReadFromResult{0, {}, err};
  if (tail != 0xff)
    co_return conn::ReadFromResult{0, {}, Error::New("mieru UDP frame does not end with ff")};
  socks5::DecodedUDPPacket packet = socks5::DecodeUDPPacket(body);
  if (packet.err) co_return conn::ReadFromResult{0, {}, packet.err};
  conn::Addr from;
  if (auto ip = socks5::UDPAddr(*packet.addr)) {
    from = *ip;
  } else {
    const auto& a = *packet.addr;
    const uint16_t port = static_cast<uint16_t>(a[a.size() - 2] << 8 | a[a.size() - 1]);
    from = conn::Addr::Domain("udp", std::string(a.begin() + 2, a.end() - 2), port);
  }
  const size_t n = std::min(p.size(), packet.payload.size());
  std::memcpy(p.data(), packet.payload.data(), n);
  co_return conn::ReadFromResult{n, from, {}};
}

conn::Task<conn::IoResult> UdpAssociateConn::WriteTo(std::span<const uint8_t> p,
                                                     const conn::Addr& addr) {
  const auto target = socks5::ParseAddrToSocksAddr(addr);
  if (!target) co_return conn::IoResult{0, Error::New("address is invalid")};
  Result<std::vector<uint8_t>> datagram = socks5::EncodeUDPPacket(target->view(), p);
  if (!datagram) co_return conn::IoResult{0, datagram.error()};
  if (datagram->size() > kMaxAssociatedDatagram)
    co_return conn::IoResult{0, Error::New("mieru UDP datagram too large")};
  auto write = WriteFrame(FrameDatagram(*datagram));
  conn::IoResult w = co_await layer::OnExecutor(inner_->get_executor(), std::move(write));
  co_return conn::IoResult{w.err ? 0 : p.size(), w.err};
}

conn::Task<conn::IoResult> UdpAssociateConn::WriteFrame(std::vector<uint8_t> frame) {
  co_await write_lock_.Lock();
  conn::IoResult w = co_await inner_->Write(frame);
  write_lock_.Unlock();
  co_return w;
}

}  // namespace tarsel::transport::mieru

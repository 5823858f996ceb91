#include "transport/vless/packet_addr.h"

#include <cstring>

#include "common/buf/buffer.h"

namespace tarsel::transport::vless {

namespace conn = common::net::conn;
namespace ip = boost::asio::ip;

const Error kErrPacketAddrNotIP = Error::New("packet-addr: destination is not an IP address");
const Error kErrPacketAddrMalformed = Error::New("packet-addr: malformed address");

std::optional<std::vector<uint8_t>> EncodePacketAddr(const conn::Addr& addr,
                                                     std::span<const uint8_t> payload) {
  if (!addr.IsIP()) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(1 + 16 + 2 + payload.size());
  const ip::address a = addr.IP();
  if (a.is_v4()) {
    const auto b = a.to_v4().to_bytes();
    out.push_back(1);
    out.insert(out.end(), b.begin(), b.end());
  } else {
    const auto b = a.to_v6().to_bytes();
    out.push_back(2);
    out.insert(out.end(), b.begin(), b.end());
  }
  out.push_back(static_cast<uint8_t>(addr.Port() >> 8));
  out.push_back(static_cast<uint8_t>(addr.Port()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::optional<std::pair<conn::Addr, size_t>> DecodePacketAddr(std::span<const uint8_t> d) {
  if (d.empty()) return std::nullopt;
  ip::address a;
  size_t length = 0;
  if (d[0] == 1 && d.size() >= 1 + 4 + 2) {
    ip::address_v4::bytes_type b;
    std::memcpy(b.data(), d.data() + 1, 4);
    a = ip::address_v4(b);
    length = 1 + 4;
  } else if (d[0] == 2 && d.size() >= 1 + 16 + 2) {
    ip::address_v6::bytes_type b;
    std::memcpy(b.data(), d.data() + 1, 16);
    a = ip::address_v6(b);
    length = 1 + 16;
  } else {
    return std::nullopt;
  }
  const uint16_t port = static_cast<uint16_t>(d[length] << 8 | d[length + 1]);
  return std::make_pair(conn::Addr::Udp(a, port), length + 2);
}

conn::Task<conn::ReadFromResult> PacketAddrConn::ReadFrom(std::span<uint8_t> p) {
  conn::PacketRead r = co_await WaitReadFrom();
  if (r.err) co_return conn::ReadFromResult{0, {}, r.err};
  const size_t n = std::min(p.size(), r.data.Len());
  if (n > 0) std::memcpy(p.data(), r.data.Bytes().data(), n);
  co_return conn::ReadFromResult{n, r.addr, {}};
}

conn::Task<conn::PacketRead> PacketAddrConn::WaitReadFrom() {
  conn::PacketRead r = co_await inner_->WaitReadFrom();
  if (r.err) co_return r;
  auto decoded = DecodePacketAddr(r.data.IsNull() ? std::span<const uint8_t>() : r.data.Bytes());
  if (!decoded) co_return conn::PacketRead{{}, {}, kErrPacketAddrMalformed};
  r.data.Advance(decoded->second);
  r.addr = decoded->first;
  co_return r;
}

conn::Task<conn::IoResult> PacketAddrConn::WriteTo(std::span<const uint8_t> p,
                                                   const conn::Addr& addr) {
  std::optional<std::vector<uint8_t>> framed = EncodePacketAddr(addr, p);
  if (!framed) co_return conn::IoResult{0, kErrPacketAddrNotIP};
  conn::IoResult w = co_await inner_->WriteTo(*framed, addr);
  if (w.err) co_return conn::IoResult{0, w.err};
  co_return conn::IoResult{p.size(), {}};
}

}  // namespace tarsel::transport::vless

#include "transport/vless/xudp.h"

#include <cstring>

#include "transport/muxcool/frame.h"
#include "transport/socks5/read_addr.h"
#include "transport/vless/header.h"
#include "transport/vless/packet.h"

namespace tarsel::transport::vless {

namespace conn = common::net::conn;
namespace ip = boost::asio::ip;

const Error kErrXudpFrame = Error::New("xudp: malformed frame");

namespace {

using muxcool::kOptionData;
using muxcool::PutU16;
using muxcool::Status;
using muxcool::WireByte;
constexpr uint8_t kNetworkUDP = WireByte(muxcool::Network::kUDP);

const Error kErrXudpAddress = Error::New("xudp: destination is neither an IP nor a domain");

// The address a frame's metadata names from `pos` on (network byte first); none when the
// metadata ends before it or is malformed.
std::optional<conn::Addr> ParseFrameAddr(std::span<const uint8_t> m, size_t pos) {
  if (m.size() < pos + 4 || m[pos] != kNetworkUDP) return std::nullopt;
  const uint16_t port = static_cast<uint16_t>(m[pos + 1] << 8 | m[pos + 2]);
  const uint8_t type = m[pos + 3];
  pos += 4;
  if (type == kAddrIPv4 && m.size() >= pos + 4) {
    ip::address_v4::bytes_type b;
    std::memcpy(b.data(), m.data() + pos, 4);
    return conn::Addr::Udp(ip::address_v4(b), port);
  }
  if (type == kAddrIPv6 && m.size() >= pos + 16) {
    ip::address_v6::bytes_type b;
    std::memcpy(b.data(), m.data() + pos, 16);
    return conn::Addr::Udp(ip::address_v6(b), port);
  }
  if (type == kAddrDomain && m.size() > pos && m.size() >= pos + 1 + m[pos]) {
    return conn::Addr::Domain(
        "udp", std::string(reinterpret_cast<const char*>(m.data() + pos + 1), m[pos]), port);
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<uint8_t>> EncodeXudpFrame(bool first, const GlobalID& id, const conn::Addr& addr,
                                             std::span<const uint8_t> payload) {
  if (payload.size() > kMaxDatagram) return kErrDatagramTooLarge;
  DstAddr dst;
  if (addr.IsIP()) {
    dst = DstFromIP(addr.IP(), addr.Port());
  } else if (addr.IsDomain()) {
    Result<DstAddr> d = DstFromDomain(addr.Host(), addr.Port());
    if (!d) return d.error();
    dst = std::move(*d);
  } else {
    return kErrXudpAddress;
  }
  std::vector<uint8_t> meta = {0, 0, WireByte(first ? Status::kNew : Status::kKeep), kOptionData,
                               kNetworkUDP};
  PutU16(meta, dst.Port);
  meta.push_back(dst.AddrType);
  meta.insert(meta.end(), dst.Addr.begin(), dst.Addr.end());
  if (first) meta.insert(meta.end(), id.begin(), id.end());

  std::vector<uint8_t> frame;
  frame.reserve(2 + meta.size() + 2 + payload.size());
  PutU16(frame, meta.size());
  frame.insert(frame.end(), meta.begin(), meta.end());
  PutU16(frame, payload.size());
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

conn::Task<conn::IoResult> XudpPacketConn::WriteTo(std::span<const uint8_t> p,
                                                   const conn::Addr& addr) {
  Result<std::vector<uint8_t>> frame = EncodeXudpFrame(!opened_, id_, addr, p);
  if (!frame) co_return conn::IoResult{0, frame.error()};
  conn::IoResult w = co_await inner_->Write(*frame);
  if (w.err) co_return conn::IoResult{0, w.err};
  opened_ = true;
  co_return conn::IoResult{p.size(), {}};
}

conn::Task<conn::ReadFromResult> XudpPacketConn::ReadFrom(std::span<uint8_t> p) {
  while (true) {
    std::array<uint8_t, 2> field;
    if (Error err = co_await socks5::ReadFull(*inner_, field))
      co_return conn::ReadFromResult{0, {}, err};
    const size_t meta_length = static_cast<size_t>(field[0] << 8 | field[1]);
    if (meta_length < 4) co_return conn::ReadFromResult{0, {}, kErrXudpFrame};
    std::vector<uint8_t> meta(meta_length);
    if (Error err = co_await socks5::ReadFull(*inner_, meta))
      co_return conn::ReadFromResult{0, {}, err};
    const uint8_t status = meta[2];
    const uint8_t option = meta[3];
    size_t data_length = 0;
    if (option & kOptionData) {
      if (Error err = co_await socks5::ReadFull(*inner_, field))
        co_return conn::ReadFromResult{0, {}, err};
      data_length = static_cast<size_t>(field[0] << 8 | field[1]);
      data_.resize(data_length);
      if (Error err = co_await socks5::ReadFull(*inner_, data_))
        co_return conn::ReadFromResult{0, {}, err};
    }
    if (status == WireByte(Status::kEnd)) co_return conn::ReadFromResult{0, {}, conn::kEOF};
    if (!(option & kOptionData)) continue;
    std::optional<conn::Addr> source = ParseFrameAddr(meta, 4);
    const size_t n = std::min(p.size(), data_length);
    if (n > 0) std::memcpy(p.data(), data_.data(), n);
    co_return conn::ReadFromResult{n, source ? *source : fallback_, {}};
  }
}

}  // namespace tarsel::transport::vless

/*
 * Wraps a UDP socket so that its user sees plain payloads while the datagrams on the wire carry
 * the SOCKS5 header. WriteTo adds the header and sends to the relay; ReadFrom waits for a datagram
 * that FromRelay accepts and strips the header within the caller's buffer. The relay address is
 * set at construction and serves both directions.
 */
#include "adapter/outbound/socks_packet_conn.h"

#include <cstring>

#include "transport/socks5/addr.h"
#include "transport/socks5/udp_packet.h"

namespace tarsel::adapter::outbound {

namespace nc = common::net::conn;
namespace socks5 = transport::socks5;

socksPacketConn::socksPacketConn(nc::PacketConnPtr socket, nc::Addr rAddr, nc::ConnPtr tcpConn)
    : socket_(std::move(socket)), rAddr_(std::move(rAddr)), tcpConn_(std::move(tcpConn)) {}

namespace {

// The relay answers from the address it named; compare IPs in one form.
bool FromRelay(const nc::Addr& from, const nc::Addr& relay) {
  if (!from.IsIP()) return false;
  auto plain = [](const boost::asio::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped()) {
      return boost::asio::ip::address(
          boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6()));
    }
    return a;
  };
  return plain(from.IP()) == plain(relay.IP()) && from.Port() == relay.Port();
}

}  // namespace

Task<nc::ReadFromResult> socksPacketConn::ReadFrom(std::span<uint8_t> p) {
  for (;;) {
    // The datagram lands in p with its header, so p needs room for both: 10 bytes more than the
    // payload for an IPv4 sender.
    nc::ReadFromResult r = co_await socket_->ReadFrom(p);
    if (r.err) co_return nc::ReadFromResult{0, {}, r.err};
    // Anyone may send to the socket's port; only the relay speaks for the association.
    if (!FromRelay(r.addr, rAddr_)) continue;
    auto decoded = socks5::DecodeUDPPacket(p.first(r.n));
    if (decoded.err) co_return nc::ReadFromResult{0, {}, decoded.err};
    auto sender = socks5::UDPAddr(*decoded.addr);
    if (!sender) co_return nc::ReadFromResult{0, {}, Error::New("parse udp addr error")};
    size_t n = decoded.payload.size();
    // The payload can overlap the start of p, which memcpy does not allow.
    std::memmove(p.data(), decoded.payload.data(), n);
    co_return nc::ReadFromResult{n, *sender, {}};
  }
}

Task<nc::IoResult> socksPacketConn::WriteTo(std::span<const uint8_t> p, const nc::Addr& addr) {
  auto target = socks5::ParseAddrToSocksAddr(addr);
  if (!target) co_return nc::IoResult{0, Error::New("address is invalid")};
  auto datagram = socks5::EncodeUDPPacket(target->view(), p);
  if (!datagram) co_return nc::IoResult{0, datagram.error()};
  nc::IoResult w = co_await socket_->WriteTo(*datagram, rAddr_);
  if (w.err) co_return nc::IoResult{0, w.err};
  // Counts the payload alone, not the longer datagram, so the result matches what the caller
  // passed.
  co_return nc::IoResult{p.size(), {}};
}

Error socksPacketConn::Close() {
  tcpConn_->Close();
  return socket_->Close();
}

}  // namespace tarsel::adapter::outbound

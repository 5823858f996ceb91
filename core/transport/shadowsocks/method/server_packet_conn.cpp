#include "transport/shadowsocks/method/server_packet_conn.h"

namespace tarsel::transport::shadowsocks::method {

namespace ip = boost::asio::ip;

namespace {

ip::address Unmap(const ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, a.to_v6());
  return a;
}

}  // namespace

bool ServerPacketConn::FromServer(const conn::Addr& from) const {
  if (!from.IsIP() || !server_.IsIP()) return true;
  return from.Port() == server_.Port() && Unmap(from.IP()) == Unmap(server_.IP());
}

conn::Task<conn::ReadFromResult> ServerPacketConn::ReadFrom(std::span<uint8_t> p) {
  for (;;) {
    conn::ReadFromResult r = co_await inner_->ReadFrom(p);
    if (r.err || FromServer(r.addr)) co_return r;
  }
}

conn::Task<conn::PacketRead> ServerPacketConn::WaitReadFrom() {
  for (;;) {
    conn::PacketRead r = co_await inner_->WaitReadFrom();
    if (r.err || FromServer(r.addr)) co_return r;
  }
}

}  // namespace tarsel::transport::shadowsocks::method

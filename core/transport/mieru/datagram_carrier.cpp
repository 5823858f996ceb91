#include "transport/mieru/datagram_carrier.h"

namespace tarsel::transport::mieru {

namespace conn = common::net::conn;

namespace {

// The same endpoint, whatever network name each side gives it.
bool SameEndpoint(const conn::Addr& a, const conn::Addr& b) {
  auto ip = [](const conn::Addr& x) {
    const auto& i = x.IP();
    return i.is_v6() && i.to_v6().is_v4_mapped() ? boost::asio::ip::address(i.to_v6().to_v4()) : i;
  };
  return a.IsIP() && b.IsIP() && a.Port() == b.Port() && ip(a) == ip(b);
}

}  // namespace

DatagramCarrier::DatagramCarrier(conn::PacketConnPtr socket, conn::Addr server)
    : socket_(std::move(socket)), server_(std::move(server)) {}

conn::Task<conn::IoResult> DatagramCarrier::Read(std::span<uint8_t> p) {
  for (;;) {
    conn::ReadFromResult r = co_await socket_->ReadFrom(p);
    if (r.err) co_return conn::IoResult{0, r.err};
    if (SameEndpoint(r.addr, server_)) co_return conn::IoResult{r.n, {}};
  }
}

conn::Task<conn::IoResult> DatagramCarrier::Write(std::span<const uint8_t> p) {
  conn::IoResult w = co_await socket_->WriteTo(p, server_);
  co_return w;
}

}  // namespace tarsel::transport::mieru

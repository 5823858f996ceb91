#include "listener/tun/flow_packet_conn.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tarsel::listener::tun {

namespace conn = common::net::conn;

namespace {
constexpr size_t kMaxHeld = 256;
}  // namespace

FlowPacketConn::FlowPacketConn(conn::Executor executor, netstack::Endpoint source,
                               std::shared_ptr<netstack::UdpReply> reply, std::chrono::seconds idle)
    : executor_(executor),
      source_(source),
      reply_(std::move(reply)),
      wake_(executor),
      idle_(idle) {}

void FlowPacketConn::Push(std::vector<uint8_t> payload, netstack::Endpoint destination) {
  if (closed_ || queue_.size() >= kMaxHeld) return;
  queue_.push_back({std::move(payload), destination});
  last_push_ = conn::Clock::now();
  wake_.cancel();
}

conn::Task<conn::ReadFromResult> FlowPacketConn::ReadFrom(std::span<uint8_t> p) {
  for (;;) {
    if (closed_) co_return conn::ReadFromResult{0, {}, conn::kClosed};
    if (!queue_.empty()) {
      Datagram d = std::move(queue_.front());
      queue_.pop_front();
      const size_t n = std::min(p.size(), d.payload.size());
      std::copy_n(d.payload.begin(), n, p.begin());
      co_return conn::ReadFromResult{
          n, conn::Addr::Udp(d.destination.address, d.destination.port), {}};
    }
    conn::Deadline until = last_push_ + idle_;
    if (read_deadline_ != conn::kNoDeadline) until = std::min(until, read_deadline_);
    if (conn::Clock::now() >= until) co_return conn::ReadFromResult{0, {}, conn::kTimeout};
    wake_.expires_at(until);
    boost::system::error_code ec;
    co_await wake_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  }
}

conn::Task<conn::IoResult> FlowPacketConn::WriteTo(std::span<const uint8_t> p,
                                                   const conn::Addr& addr) {
  if (closed_) co_return conn::IoResult{0, conn::kClosed};
  const conn::Addr ip = addr.IsIP() ? addr : addr.RawAddr();
  if (!ip.IsIP()) co_return conn::IoResult{0, Error::New("udp: answer from a non-IP address")};
  boost::asio::ip::address from = ip.IP();
  // An IPv4 answer to an IPv6 flow arrives as a mapped address.
  if (from.is_v4() && source_.address.is_v6())
    from = boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, from.to_v4());
  if (from.is_v6() && from.to_v6().is_v4_mapped() && source_.address.is_v4())
    from = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, from.to_v6());
  reply_->Send(std::vector<uint8_t>(p.begin(), p.end()), netstack::Endpoint{from, ip.Port()});
  co_return conn::IoResult{p.size(), {}};
}

Error FlowPacketConn::Close() {
  closed_ = true;
  wake_.cancel();
  return {};
}

conn::Addr FlowPacketConn::LocalAddr() {
  return conn::Addr::Udp(source_.address, source_.port);
}

Error FlowPacketConn::SetReadDeadline(conn::Deadline t) {
  read_deadline_ = t;
  wake_.cancel();
  return {};
}

}  // namespace tarsel::listener::tun

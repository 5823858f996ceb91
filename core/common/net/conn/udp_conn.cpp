#include "common/net/conn/udp_conn.h"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>

#include <algorithm>
#include <array>

namespace tarsel::common::net::conn {
namespace asio = boost::asio;
using asio::ip::udp;

namespace {
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
}

UdpConn::UdpConn(udp::socket socket) : socket_(std::move(socket)) {
  boost::system::error_code ec;
  auto local = socket_.local_endpoint(ec);
  if (!ec) local_ = Addr::Udp(local.address(), local.port());
}

Error UdpConn::MapError(const char* op, const boost::system::error_code& ec,
                        const OpDeadline& dl) const {
  if (!ec) return {};
  return OpError(op, "udp", local_.String(), "", SocketOpCause(ec, closed_, dl));
}

Task<ReadFromResult> UdpConn::ReadFrom(std::span<uint8_t> p) {
  if (closed_)
    co_return ReadFromResult{0, {}, MapError("read", asio::error::bad_descriptor, read_deadline_)};
  if (read_deadline_.Passed()) {
    co_return ReadFromResult{
        0, {}, MapError("read", asio::error::operation_aborted, read_deadline_)};
  }
  udp::endpoint from;
  boost::system::error_code ec;
  size_t n = 0;
  if (read_deadline_.Armed()) {
    std::tie(ec, n) = co_await socket_.async_receive_from(
        asio::buffer(p.data(), p.size()), from,
        asio::bind_cancellation_slot(read_deadline_.Slot(), kAsTuple));
  } else {
    std::tie(ec, n) =
        co_await socket_.async_receive_from(asio::buffer(p.data(), p.size()), from, kAsTuple);
  }
  ReadFromResult r{n, {}, MapError("read", ec, read_deadline_)};
  if (!ec) r.addr = Addr::Udp(from.address(), from.port());
  co_return r;
}

size_t UdpConn::TryReadMany(std::vector<PacketRead>& out, size_t max) {
  if (closed_ || read_deadline_.Passed() || max == 0) return 0;
  constexpr size_t kBatch = 32;
  const size_t want = std::min(max, kBatch);
  std::array<buf::Buffer, kBatch> blocks;
  std::array<udp::endpoint, kBatch> from;
  std::array<iovec, kBatch> iov{};
  std::array<mmsghdr, kBatch> msgs{};
  for (size_t i = 0; i < want; ++i) {
    blocks[i] = buf::NewPacket();
    auto room = blocks[i].FreeBytes();
    iov[i] = {room.data(), room.size()};
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
    msgs[i].msg_hdr.msg_name = from[i].data();
    msgs[i].msg_hdr.msg_namelen = static_cast<socklen_t>(from[i].capacity());
  }
  const int got = ::recvmmsg(socket_.native_handle(), msgs.data(), static_cast<unsigned>(want),
                             MSG_DONTWAIT, nullptr);
  if (got <= 0) return 0;
  for (int i = 0; i < got; ++i) {
    from[i].resize(msgs[i].msg_hdr.msg_namelen);
    blocks[i].Extend(msgs[i].msg_len);
    PacketRead r;
    if (msgs[i].msg_len > 0) r.data = std::move(blocks[i]);
    r.addr = Addr::Udp(from[i].address(), from[i].port());
    out.push_back(std::move(r));
  }
  return static_cast<size_t>(got);
}

Task<IoResult> UdpConn::WriteTo(std::span<const uint8_t> p, const Addr& addr) {
  if (closed_)
    co_return IoResult{0, MapError("write", asio::error::bad_descriptor, write_deadline_)};
  if (write_deadline_.Passed()) {
    co_return IoResult{0, MapError("write", asio::error::operation_aborted, write_deadline_)};
  }
  if (!addr.IsIP()) {
    co_return IoResult{
        0, OpError("write", "udp", local_.String(), addr.String(), Error::New("invalid argument"))};
  }
  udp::endpoint to(addr.IP(), addr.Port());
  boost::system::error_code ec;
  size_t n = 0;
  if (write_deadline_.Armed()) {
    std::tie(ec, n) = co_await socket_.async_send_to(
        asio::buffer(p.data(), p.size()), to,
        asio::bind_cancellation_slot(write_deadline_.Slot(), kAsTuple));
  } else {
    std::tie(ec, n) =
        co_await socket_.async_send_to(asio::buffer(p.data(), p.size()), to, kAsTuple);
  }
  co_return IoResult{n, MapError("write", ec, write_deadline_)};
}

Task<IoResult> UdpConn::WriteManyTo(std::span<const std::vector<uint8_t>> datagrams,
                                    const Addr& addr) {
  constexpr size_t kMaxSegments = 32;
  size_t sent = 0;
  while (sent < datagrams.size()) {
    if (closed_ || write_deadline_.Armed() || no_segmentation_ || !addr.IsIP()) {
      IoResult w = co_await WriteTo(datagrams[sent], addr);
      if (w.err) co_return IoResult{sent, w.err};
      ++sent;
      continue;
    }
    // One run: datagrams of the first one's size, ending at a shorter one.
    const size_t segment = datagrams[sent].size();
    size_t end = sent;
    while (end < datagrams.size() && end - sent < kMaxSegments &&
           datagrams[end].size() <= segment) {
      const bool shorter = datagrams[end].size() < segment;
      ++end;
      if (shorter) break;
    }
    if (end - sent == 1 || segment == 0) {
      IoResult w = co_await WriteTo(datagrams[sent], addr);
      if (w.err) co_return IoResult{sent, w.err};
      ++sent;
      continue;
    }
    udp::endpoint to(addr.IP(), addr.Port());
    std::array<iovec, kMaxSegments> iov{};
    for (size_t i = sent; i < end; ++i)
      iov[i - sent] = {const_cast<uint8_t*>(datagrams[i].data()), datagrams[i].size()};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(uint16_t))> control{};
    msghdr msg{};
    msg.msg_name = to.data();
    msg.msg_namelen = static_cast<socklen_t>(to.size());
    msg.msg_iov = iov.data();
    msg.msg_iovlen = end - sent;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = SOL_UDP;
    cm->cmsg_type = UDP_SEGMENT;
    cm->cmsg_len = CMSG_LEN(sizeof(uint16_t));
    const auto size = static_cast<uint16_t>(segment);
    std::memcpy(CMSG_DATA(cm), &size, sizeof size);
    for (;;) {
      if (::sendmsg(socket_.native_handle(), &msg, MSG_DONTWAIT) >= 0) {
        sent = end;
        break;
      }
      const int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK) {
        auto [ec] = co_await socket_.async_wait(udp::socket::wait_write, kAsTuple);
        if (ec) co_return IoResult{sent, MapError("write", ec, write_deadline_)};
        continue;
      }
      if (err == EINTR) continue;
      if (err == EIO || err == EINVAL || err == ENOPROTOOPT || err == EOPNOTSUPP) {
        // No segmentation offload here (or not for this route): one by one from now on.
        no_segmentation_ = true;
        break;
      }
      co_return IoResult{
          sent, MapError("write", boost::system::error_code(err, boost::system::system_category()),
                         write_deadline_)};
    }
  }
  co_return IoResult{sent, {}};
}

Error UdpConn::Close() {
  if (closed_) return OpError("close", "udp", local_.String(), "", kClosed);
  closed_ = true;
  CloseSocket(socket_, read_deadline_, write_deadline_);
  return {};
}

Error UdpConn::SetReadDeadline(Deadline t) {
  if (closed_) return OpError("set", "udp", local_.String(), "", kClosed);
  read_deadline_.Set(socket_.get_executor(), t);
  return {};
}

Error UdpConn::SetWriteDeadline(Deadline t) {
  if (closed_) return OpError("set", "udp", local_.String(), "", kClosed);
  write_deadline_.Set(socket_.get_executor(), t);
  return {};
}

}  // namespace tarsel::common::net::conn

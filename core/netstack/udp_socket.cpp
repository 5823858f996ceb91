/*
 * Carries UDP datagrams between callers on any thread and a stack confined to its strand. Outgoing
 * data is made into a packet on the caller's side and posted to the strand; incoming datagrams are
 * put in a queue there, and a reader coroutine on the same strand takes them out. One timer serves
 * as the reader's alarm: it expires at the read deadline, and cancelling it means that something
 * changed. The queue, the deadline and the timer belong to the strand, while the closed flag is
 * atomic because callers test it directly.
 */
#include "netstack/udp_socket.h"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/conn/errors.h"
#include "netstack/datagram.h"
#include "netstack/stack.h"

namespace tarsel::netstack {

namespace asio = boost::asio;
namespace conn = common::net::conn;

namespace {

boost::asio::ip::address Unmapped(const boost::asio::ip::address& ip) {
  // A mapped IPv6 destination counts as IPv4 from here on; otherwise WriteTo would look for an
  // IPv6 source address for it.
  if (ip.is_v6() && ip.to_v6().is_v4_mapped())
    return ip.to_v6().to_v4();  // NOLINT: boost's own conversion
  return ip;
}

}  // namespace

UdpSocket::UdpSocket(std::shared_ptr<Stack> stack, std::vector<boost::asio::ip::address> sources,
                     uint16_t port)
    : stack_(std::move(stack)),
      sources_(std::move(sources)),
      port_(port),
      wake_(stack_->get_executor()) {}

UdpSocket::~UdpSocket() {
  Close();
}

conn::Executor UdpSocket::get_executor() {
  return stack_->get_executor();
}

conn::Task<conn::ReadFromResult> UdpSocket::ReadFrom(std::span<uint8_t> p) {
  // Named: g++ 12 may destroy a temporary inside a co_await expression twice.
  auto op = asio::co_spawn(stack_->get_executor(), ReadOnStrand(p), asio::use_awaitable);
  co_return co_await std::move(op);
}

conn::Task<conn::ReadFromResult> UdpSocket::ReadOnStrand(std::span<uint8_t> p) {
  // Keeps the socket alive while the coroutine is suspended, since the loop uses its members after
  // each wait.
  auto keep = shared_from_this();
  for (;;) {
    if (closed_ || stack_->closed()) co_return conn::ReadFromResult{0, {}, conn::kClosed};
    if (!queue_.empty()) {
      auto [payload, from] = std::move(queue_.front());
      queue_.pop_front();
      // A datagram longer than the buffer is cut and its rest is lost: 100 bytes read into 60 give
      // 60, and the next read starts with the next datagram.
      const size_t n = std::min(p.size(), payload.size());
      std::copy_n(payload.begin(), n, p.begin());
      co_return conn::ReadFromResult{n, from, {}};
    }
    // Tested after the queue, so a datagram already waiting is still delivered once the deadline
    // has passed.
    if (read_deadline_ != conn::kNoDeadline && conn::Clock::now() >= read_deadline_)
      co_return conn::ReadFromResult{0, {}, conn::kTimeout};
    wake_.expires_at(read_deadline_ == conn::kNoDeadline ? conn::Deadline::max() : read_deadline_);
    boost::system::error_code ec;
    // The error code is not looked at: expiry and cancellation both lead back to the top, where
    // the state tells which result is due.
    co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

conn::Task<conn::IoResult> UdpSocket::WriteTo(std::span<const uint8_t> p, const conn::Addr& addr) {
  if (closed_) co_return conn::IoResult{0, conn::kClosed};
  if (!addr.IsIP()) co_return conn::IoResult{0, Error::New("tunnel sockets take IP addresses")};
  const auto to = Unmapped(addr.IP());
  // Searched from the back, so with an IPv4, an IPv6 and a second IPv4 address, an IPv4
  // destination gets the second IPv4 one.
  const auto source =
      std::find_if(sources_.rbegin(), sources_.rend(),
                   [&](const boost::asio::ip::address& a) { return a.is_v4() == to.is_v4(); });
  if (source == sources_.rend())
    co_return conn::IoResult{
        0, Errorf("no tunnel address of the %s family", to.is_v4() ? "IPv4" : "IPv6")};
  asio::post(stack_->get_executor(),
             [stack = stack_, packet = BuildUdpPacket(*source, port_, to, addr.Port(), p)] {
               stack->Emit(packet);
             });
  // The size reported means that the packet was handed to the strand, not that it has been sent.
  co_return conn::IoResult{p.size(), {}};
}

Error UdpSocket::Close() {
  // The exchange lets one call through, so the port is unbound once even when the destructor
  // follows an explicit Close.
  if (closed_.exchange(true)) return {};
  // From the destructor the weak pointer is empty: no reader is left to wake then.
  asio::post(stack_->get_executor(), [stack = stack_, port = port_, weak = weak_from_this()] {
    stack->Unbind(port);
    if (auto self = weak.lock()) self->wake_.cancel();
  });
  return {};
}

conn::Addr UdpSocket::LocalAddr() {
  return conn::Addr::Udp(sources_.empty() ? boost::asio::ip::address() : sources_.front(), port_);
}

Error UdpSocket::SetReadDeadline(conn::Deadline t) {
  asio::post(stack_->get_executor(), [weak = weak_from_this(), t] {
    if (auto self = weak.lock()) {
      self->read_deadline_ = t;
      // Wakes a waiting reader so that it takes up the new deadline; one already in the past ends
      // the read with a timeout.
      self->wake_.cancel();
    }
  });
  return {};
}

bool UdpSocket::Owns(const boost::asio::ip::address& address) const {
  return std::find(sources_.begin(), sources_.end(), address) != sources_.end();
}

void UdpSocket::Push(std::vector<uint8_t> payload, conn::Addr from) {
  if (closed_) return;
  if (queue_.size() >= kQueue) queue_.pop_front();
  queue_.emplace_back(std::move(payload), std::move(from));
  wake_.cancel();
}

void UdpSocket::Wake() {
  wake_.cancel();
}

}  // namespace tarsel::netstack

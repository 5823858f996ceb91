#include "listener/tun/direct_ping.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/generic/datagram_protocol.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "component/dialer/dialer.h"

namespace tarsel::listener::tun {

namespace conn = common::net::conn;
using Socket = boost::asio::generic::datagram_protocol::socket;

namespace {

class DirectPing : public netstack::EchoForwarder {
 public:
  struct Shared {
    Shared(conn::Executor ex) : socket(ex) {}
    Socket socket;
    bool raw = false;
    uint8_t id[2] = {0, 0};
  };

  explicit DirectPing(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  ~DirectPing() override {
    boost::system::error_code ec;
    shared_->socket.close(ec);
  }

  void Send(std::span<const uint8_t> message) override {
    if (message.size() < 8) return;
    shared_->id[0] = message[4];
    shared_->id[1] = message[5];
    boost::system::error_code ec;
    shared_->socket.send(boost::asio::buffer(message.data(), message.size()), 0, ec);
  }

 private:
  std::shared_ptr<Shared> shared_;
};

conn::Task<void> ReceiveAnswers(std::shared_ptr<DirectPing::Shared> shared, bool v4,
                                DeliverEcho deliver) {
  std::vector<uint8_t> buf(65536);
  for (;;) {
    boost::system::error_code ec;
    const size_t n = co_await shared->socket.async_receive(
        boost::asio::buffer(buf), boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec) co_return;
    std::span<uint8_t> message(buf.data(), n);
    // A raw IPv4 socket hands over the IP header too.
    if (shared->raw && v4 && n >= 20) message = message.subspan((buf[0] & 0x0f) * 4u);
    const uint8_t reply_type = v4 ? 0 : 129;
    if (message.size() < 8 || message[0] != reply_type) continue;
    message[4] = shared->id[0];
    message[5] = shared->id[1];
    deliver(std::vector<uint8_t>(message.begin(), message.end()));
  }
}

}  // namespace

Result<std::shared_ptr<netstack::EchoForwarder>> OpenDirectPing(
    conn::Executor executor, const boost::asio::ip::address& destination, DeliverEcho deliver) {
  const bool v4 = destination.is_v4();
  const int family = v4 ? AF_INET : AF_INET6;
  const int protocol = v4 ? int{IPPROTO_ICMP} : int{IPPROTO_ICMPV6};
  auto shared = std::make_shared<DirectPing::Shared>(executor);
  int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    fd = ::socket(family, SOCK_RAW | SOCK_CLOEXEC, protocol);
    shared->raw = true;
  }
  if (fd < 0) return Errorf("open icmp socket: %s", std::strerror(errno));
  const Error control = component::dialer::ICMPControl(destination)(
      v4 ? "ip4:icmp" : "ip6:ipv6-icmp", destination.to_string(), fd);
  if (control) {
    ::close(fd);
    return control;
  }
  sockaddr_storage to{};
  socklen_t len = 0;
  if (v4) {
    auto* a = reinterpret_cast<sockaddr_in*>(&to);
    a->sin_family = AF_INET;
    const auto bytes = destination.to_v4().to_bytes();
    std::memcpy(&a->sin_addr, bytes.data(), 4);
    len = sizeof(sockaddr_in);
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&to);
    a->sin6_family = AF_INET6;
    const auto bytes = destination.to_v6().to_bytes();
    std::memcpy(&a->sin6_addr, bytes.data(), 16);
    len = sizeof(sockaddr_in6);
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), len) != 0) {
    Error e = Errorf("connect icmp socket: %s", std::strerror(errno));
    ::close(fd);
    return e;
  }
  boost::system::error_code ec;
  shared->socket.assign(boost::asio::generic::datagram_protocol(family, protocol), fd, ec);
  if (ec) {
    ::close(fd);
    return Errorf("icmp socket: %s", ec.message());
  }
  boost::asio::co_spawn(executor, ReceiveAnswers(shared, v4, std::move(deliver)),
                        boost::asio::detached);
  return std::shared_ptr<netstack::EchoForwarder>(std::make_shared<DirectPing>(shared));
}

}  // namespace tarsel::listener::tun

#include "component/dialer/system_dialer.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/conn/errors.h"
#include "common/net/conn/tcp_conn.h"
#include "common/net/conn/udp_conn.h"
#include "common/net/wrappers.h"
#include "component/keepalive/keepalive.h"
#include "context/cancel/context.h"

namespace tarsel::component::dialer {

namespace asio = boost::asio;
using common::net::conn::FromErrorCode;
using common::net::conn::OpError;

namespace {
constexpr int kIpProtoMptcp = 262;

std::string Target(const address& ip, uint16_t port) {
  return common::net::conn::JoinHostPort(ip.to_string(), port);
}
}  // namespace

Error SystemDialer::RunControls(const std::string& network, const std::string& address,
                                intptr_t socket) const {
  for (const auto& control : controls) {
    if (Error err = control(network, address, socket)) return err;
  }
  return {};
}

Task<Result<std::shared_ptr<asio::ip::tcp::socket>>> SystemDialer::OpenTcp(
    const std::string& network, const asio::ip::tcp::endpoint& target) const {
  auto ex = co_await asio::this_coro::executor;
  auto socket = std::make_shared<asio::ip::tcp::socket>(ex);
  auto protocol = target.protocol();
  boost::system::error_code ec;
  bool opened = false;
  if (mpTcp) {
    int fd = ::socket(protocol.family(), SOCK_STREAM | SOCK_CLOEXEC, kIpProtoMptcp);
    if (fd >= 0) {
      socket->assign(protocol, fd, ec);
      opened = !ec;
    }
  }
  if (!opened) {
    socket->open(protocol, ec);
    if (ec) co_return FromErrorCode(ec);
  }
  intptr_t fd = socket->native_handle();
  if (keepAlive) {
    if (int err = keepalive::ApplyToSocket(fd)) {
      co_return FromErrorCode({err, boost::system::system_category()});
    }
  }
  if (Error err = RunControls(network, Target(target.address(), target.port()), fd)) {
    co_return err;
  }
  if (hasLocalAddr) {
    address local =
        localIP.value_or(protocol == asio::ip::tcp::v4() ? address(asio::ip::address_v4())
                                                         : address(asio::ip::address_v6()));
    socket->bind({local, localPort}, ec);
    if (ec) co_return FromErrorCode(ec);
  }
  co_return socket;
}

Task<Result<ConnPtr>> SystemDialer::Dial(context::ContextPtr ctx, std::string network, address ip,
                                         uint16_t port) const {
  if (ctx) {
    if (Error err = ctx->Err()) co_return OpError("dial", network, "", Target(ip, port), err);
  }
  if (network.rfind("udp", 0) == 0) {
    auto ex = co_await asio::this_coro::executor;
    asio::ip::udp::socket socket(ex);
    asio::ip::udp::endpoint target(ip, port);
    boost::system::error_code ec;
    socket.open(target.protocol(), ec);
    if (ec) co_return FromErrorCode(ec);
    if (Error err = RunControls(network, Target(ip, port), socket.native_handle())) co_return err;
    if (hasLocalAddr) {
      address local = localIP.value_or(ip.is_v4() ? address(asio::ip::address_v4())
                                                  : address(asio::ip::address_v6()));
      socket.bind({local, localPort}, ec);
      if (ec) co_return FromErrorCode(ec);
    }
    socket.connect(target, ec);
    if (ec) co_return FromErrorCode(ec);
    auto pc = std::make_shared<common::net::conn::UdpConn>(std::move(socket));
    co_return common::net::NewBindPacketConn(pc, common::net::conn::Addr::Udp(ip, port));
  }
  asio::ip::tcp::endpoint target(ip, port);
  auto opened = co_await OpenTcp(network, target);
  if (!opened) co_return opened.error();
  std::shared_ptr<asio::ip::tcp::socket> socket = *opened;
  // The context may end on another thread: the cancel is posted to the socket's executor.
  std::function<bool()> stopWatch = [] { return true; };
  if (ctx && ctx->CanEnd()) {
    stopWatch = ctx->AfterFunc([socket] {
      asio::post(socket->get_executor(), [socket] {
        boost::system::error_code ignored;
        socket->cancel(ignored);
      });
    });
  }
  auto connected = co_await socket->async_connect(target, asio::as_tuple(asio::use_awaitable));
  const boost::system::error_code ec = std::get<0>(connected);
  if (!stopWatch()) {
    // The context ended while connecting: whatever the connect's outcome, the dial failed.
    boost::system::error_code ignored;
    socket->close(ignored);
    co_return OpError("dial", network, "", Target(ip, port), ctx->Err());
  }
  if (ec) co_return OpError("dial", network, "", Target(ip, port), FromErrorCode(ec));
  co_return std::make_shared<common::net::conn::TcpConn>(std::move(*socket));
}

}  // namespace tarsel::component::dialer

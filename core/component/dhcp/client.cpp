#include "component/dhcp/client.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <random>

#include "component/dhcp/message.h"
#include "component/iface/iface.h"

#ifdef __linux__
#include <sys/socket.h>
#endif

namespace tarsel::component::dhcp {

namespace asio = boost::asio;
using asio::ip::udp;

const Error ErrNotResponding = Error::New("DHCP not responding");
const Error ErrNoDNSOption = Error::New("DNS option not found");

namespace {

constexpr uint16_t kClientPort = 68;
constexpr uint16_t kServerPort = 67;
// The smallest datagram every DHCP host must accept (RFC 2131); servers keep replies within it
// unless the client announced more.
constexpr size_t kReplyBuffer = 576;

}  // namespace

Result<udp::socket> ListenDHCPClient(common::net::conn::Executor ex,
                                     const std::string& iface_name) {
#ifdef __linux__
  udp::socket socket(ex);
  boost::system::error_code ec;
  socket.open(udp::v4(), ec);
  if (ec) return Errorf("dhcp: socket: %s", ec.message());
  socket.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) socket.set_option(asio::socket_base::broadcast(true), ec);
  if (ec) return Errorf("dhcp: socket options: %s", ec.message());
  if (setsockopt(socket.native_handle(), SOL_SOCKET, SO_BINDTODEVICE, iface_name.c_str(),
                 static_cast<socklen_t>(iface_name.size())) != 0) {
    if (errno == ENODEV) return iface::ErrIfaceNotFound;
    return Errorf("dhcp: bind to device %s: %s", iface_name, std::strerror(errno));
  }
  socket.bind(udp::endpoint(asio::ip::address_v4::any(), kClientPort), ec);
  if (ec == asio::error::access_denied) {
    return Errorf("dhcp: listen udp4 0.0.0.0:%d: %s (the DHCP client port needs root)", kClientPort,
                  ec.message());
  }
  if (ec) return Errorf("dhcp: listen udp4 0.0.0.0:%d: %s", kClientPort, ec.message());
  return socket;
#else
  (void)ex;
  (void)iface_name;
  return Error::New("dhcp: not supported on this platform");
#endif
}

common::net::conn::Task<Result<std::vector<asio::ip::address>>> ResolveDNSFromDHCP(
    context::cancel::ContextPtr ctx, std::string iface_name) {
  auto ex = co_await asio::this_coro::executor;
  auto listened = ListenDHCPClient(ex, iface_name);
  if (!listened) co_return listened.error();
  auto socket = std::make_shared<udp::socket>(std::move(*listened));
  auto found = iface::ResolveInterface(iface_name);
  if (!found) co_return found.error();

  std::random_device random;
  const uint32_t xid = random();
  const std::vector<uint8_t> discover = BuildDiscover(xid, (*found)->HardwareAddr);

  // The caller's end closes the socket, which ends the wait below.
  auto stop = ctx->AfterFunc([socket, ex] {
    asio::post(ex, [socket] {
      boost::system::error_code ignored;
      socket->close(ignored);
    });
  });
  auto [send_ec, sent] = co_await socket->async_send_to(
      asio::buffer(discover), udp::endpoint(asio::ip::address_v4::broadcast(), kServerPort),
      asio::as_tuple(asio::use_awaitable));
  (void)sent;
  Result<std::vector<asio::ip::address>> result = ErrNoDNSOption;
  if (send_ec) {
    result = Errorf("dhcp: send DISCOVER: %s", send_ec.message());
  } else {
    std::vector<uint8_t> buffer(kReplyBuffer);
    for (;;) {
      udp::endpoint from;
      auto [ec, n] = co_await socket->async_receive_from(asio::buffer(buffer), from,
                                                         asio::as_tuple(asio::use_awaitable));
      if (ec) break;
      auto reply = ParseReply(std::span<const uint8_t>(buffer.data(), n));
      // Other clients' offers, acknowledgements and anything not DHCP are someone else's.
      if (!reply || reply->op != 2 || reply->xid != xid ||
          reply->Type() != static_cast<uint8_t>(MessageType::kOffer))
        continue;
      auto servers = reply->DNSServers();
      if (servers.empty()) break;
      std::vector<asio::ip::address> out(servers.begin(), servers.end());
      result = std::move(out);
      break;
    }
  }
  stop();
  boost::system::error_code ignored;
  socket->close(ignored);
  if (!result && ctx->Err()) co_return ErrNotResponding;
  co_return result;
}

}  // namespace tarsel::component::dhcp

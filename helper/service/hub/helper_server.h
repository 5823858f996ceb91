#pragma once
// The helper's HTTP/1.1 server on the IPv4 loopback address.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <functional>

#include "helper/service/hub/helper_routes.h"

namespace helper::service::hub {

inline constexpr std::uint16_t kHelperPort = 47890;
// The client sends a path and a port; anything much larger is not a real request.
inline constexpr std::size_t kMaxRequestBody = 64 * 1024;
inline constexpr std::size_t kMaxRequestHeader = 16 * 1024;

class HelperServer {
 public:
  // Decides whether the program at the client end of a connection may use the interface.
  using CallerAllowed = std::function<bool(const boost::asio::ip::tcp::endpoint& client,
                                           const boost::asio::ip::tcp::endpoint& server)>;

  HelperServer(boost::asio::io_context& io, HelperRoutes& routes, CallerAllowed caller_allowed);

  // Binds 127.0.0.1:port (nothing else) and accepts connections until the io_context stops.
  // Throws boost::system::system_error when the port cannot be bound.
  void Listen(std::uint16_t port);
  std::uint16_t port() const;

 private:
  boost::asio::io_context& io_;
  HelperRoutes& routes_;
  CallerAllowed caller_allowed_;
  boost::asio::ip::tcp::acceptor acceptor_;
};

}  // namespace helper::service::hub

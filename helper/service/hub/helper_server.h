#pragma once
// The helper's HTTP/1.1 server on the IPv4 loopback address.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "helper/service/hub/caller_check_queue.h"
#include "helper/service/hub/helper_routes.h"

namespace helper::service::hub {

inline constexpr std::uint16_t kHelperPort = 47890;
// The client sends a path and a port; anything much larger is not a real request.
inline constexpr std::size_t kMaxRequestBody = 64 * 1024;
inline constexpr std::size_t kMaxRequestHeader = 16 * 1024;

struct ServerLimits {
  // A connection that sends nothing for this long is closed.
  std::chrono::milliseconds idle_limit = std::chrono::seconds(30);
  // A caller that may not call gets this long to send its request (to be answered 403), so that
  // silent connections of other programs free their place quickly.
  std::chrono::milliseconds refused_read_limit = std::chrono::milliseconds(500);
  // Connections served at once; further ones wait in the listen queue. Keeps a flood of
  // connections from taking every descriptor the process may open.
  std::size_t max_connections = 512;
};

class HelperServer {
 public:
  HelperServer(boost::asio::io_context& io, HelperRoutes& routes, CallerCheckQueue& caller_checks,
               ServerLimits limits = {});

  // Binds 127.0.0.1:port (nothing else) and accepts connections until the io_context stops.
  // Throws boost::system::system_error when the port cannot be bound.
  void Listen(std::uint16_t port);
  std::uint16_t port() const;

  // What the connections share; each connection runs on a strand of its own.
  struct Shared {
    HelperRoutes& routes;
    CallerCheckQueue& caller_checks;
    ServerLimits limits;
    std::atomic<std::size_t> open_connections = 0;
  };

 private:
  boost::asio::io_context& io_;
  Shared shared_;
  boost::asio::ip::tcp::acceptor acceptor_;
};

}  // namespace helper::service::hub

#pragma once
// The sockets of a QUIC-family listener (TUIC, ShadowQUIC): one UDP socket per listen address,
// each with its server on a strand of its own. Nothing stays open after a failure.
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/net/conn/packet_conn.h"
#include "common/sockopt/sockopt.h"
#include "component/listen/listen_config.h"
#include "component/listen/run_on.h"
#include "log/log.h"

namespace tarsel::listener::sockets {

// `Server` has `Task<Error> Serve()` and `Task<void> Close()`.
template <class Server>
class QuicServers {
 public:
  // Makes the server of one socket; called at once, once per socket.
  using Make = std::function<std::shared_ptr<Server>(common::net::conn::PacketConnPtr)>;
  // Told when a server stops serving with an error before Close.
  using OnServeError = std::function<void(Error)>;

  QuicServers() = default;
  QuicServers(const QuicServers&) = delete;
  QuicServers& operator=(const QuicServers&) = delete;
  ~QuicServers() { Close(); }

  // Opens a socket for each of `addresses` (closing what was opened when one fails) and serves
  // it with the server `make` gives.
  Error ListenEach(common::net::conn::Executor ex, const component::listen::ListenConfig& lc,
                   const std::vector<std::string>& addresses, const Make& make,
                   OnServeError on_serve_error = nullptr) {
    for (const std::string& address : addresses) {
      auto strand = boost::asio::make_strand(ex);
      auto socket = lc.ListenPacket(strand, "udp", address);
      if (!socket) {
        Close();
        return socket.error();
      }
      if (Error err = common::sockopt::UDPReuseaddr(**socket))
        log::Warnln("Failed to Reuse UDP Address: %s", err);
      addrs_.push_back((*socket)->LocalAddr());
      auto server = make(*socket);
      servers_.push_back(server);
      strands_.push_back(strand);
      // The task holds the server: the listener may be closed and gone before it first runs.
      boost::asio::co_spawn(
          strand,
          [server, closed = closed_, on_serve_error]() -> common::net::conn::Task<void> {
            Error err = co_await server->Serve();
            if (err && !*closed && on_serve_error) on_serve_error(err);
          },
          boost::asio::detached);
    }
    return {};
  }

  std::vector<common::net::conn::Addr> AddrList() const { return addrs_; }

  // Idempotent; each server closes on its own strand, and its port is free on return (a
  // listener made anew on it binds at once).
  Error Close() {
    if (closed_->exchange(true)) return {};
    for (size_t i = 0; i < servers_.size(); ++i)
      component::listen::FinishOn(strands_[i], CloseServer(servers_[i]));
    return {};
  }

 private:
  // The task holds the server until its close is done.
  static common::net::conn::Task<void> CloseServer(std::shared_ptr<Server> server) {
    co_await server->Close();
  }

  std::vector<std::shared_ptr<Server>> servers_;
  std::vector<component::listen::Strand> strands_;
  std::vector<common::net::conn::Addr> addrs_;
  std::shared_ptr<std::atomic<bool>> closed_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace tarsel::listener::sockets

#pragma once
// The accepting socket of the HTTP, SOCKS, mixed, redirect and tunnel listeners, the protocol
// servers, the DNS server and the external controller. Each accepted connection runs on a place
// of its own (connection_places.h), so connections run in parallel on the engine's threads; a
// failed accept (out of descriptors and the like) pauses the loop rather than letting it spin.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/errors/result.h"
#include "common/net/conn/listener.h"
#include "component/listen/listen_config.h"
#include "component/listen/run_on.h"

namespace tarsel::component::listen {

using common::net::conn::ConnPtr;
using common::net::conn::Executor;

// The pause after a failed accept: the first one short, each following one twice as long, up
// to the longest; a successful accept starts over.
inline constexpr std::chrono::milliseconds kFirstAcceptPause{5};
inline constexpr std::chrono::milliseconds kLongestAcceptPause{1000};
std::chrono::milliseconds NextAcceptPause(std::chrono::milliseconds previous);

class TcpServer {
 public:
  // Called on the connection's strand for every accepted connection.
  using OnAccept = std::function<void(ConnPtr)>;

  // How a client opens: with a handshake that must end in time (see inbound_connections.h),
  // or straight with the data it carries.
  enum class Opening { kHandshake, kData };
  // Whether the accepted connections count among the inbound connections and their cap
  // (inbound_connections.h): the engine's own services (the DNS server, the controller) are
  // not held to the proxy listeners' cap.
  enum class Counting { kCounted, kUncounted };

  // Listens on `address` through `lc` and starts accepting; the listen error is returned
  // unchanged. A counted connection that the cap refuses is closed at once.
  static Result<std::shared_ptr<TcpServer>> Listen(Executor ex, const ListenConfig& lc,
                                                   const std::string& address, OnAccept on_accept,
                                                   Opening opening = Opening::kData,
                                                   Counting counting = Counting::kCounted);
  // Listens like Listen but accepts nothing before Start: for an owner whose handling depends
  // on the bound address.
  static Result<std::shared_ptr<TcpServer>> Bind(Executor ex, const ListenConfig& lc,
                                                 const std::string& address,
                                                 Opening opening = Opening::kData,
                                                 Counting counting = Counting::kCounted);
  // Starts accepting; called once, after Bind.
  void Start(OnAccept on_accept);
  ~TcpServer();

  // The bound address, "127.0.0.1:7890".
  std::string Address() const { return local_; }
  common::net::conn::Addr LocalAddr() const { return local_addr_; }
  Strand strand() const { return strand_; }
  // Stops accepting and releases the port before it returns; connections already accepted
  // go on. Idempotent.
  Error Close();

 private:
  TcpServer(Executor io, Strand strand, std::shared_ptr<void> place_lease,
            std::shared_ptr<common::net::conn::TcpListener> listener, Opening opening,
            Counting counting);

  Executor io_;
  Strand strand_;
  std::shared_ptr<void> place_lease_;
  Opening opening_;
  Counting counting_;
  std::shared_ptr<common::net::conn::TcpListener> listener_;
  std::shared_ptr<std::atomic<bool>> closed_;
  std::string local_;
  common::net::conn::Addr local_addr_;
};

}  // namespace tarsel::component::listen

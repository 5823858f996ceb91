#include "component/listen/tcp_server.h"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/conn/connection_places.h"
#include "common/net/conn/tcp_conn.h"
#include "component/listen/inbound_connections.h"

namespace tarsel::component::listen {

namespace asio = boost::asio;
namespace conn = common::net::conn;

namespace {

conn::Task<void> AcceptLoop(std::shared_ptr<conn::TcpListener> listener,
                            std::shared_ptr<std::atomic<bool>> closed, Executor io,
                            TcpServer::OnAccept on_accept, bool handshake, bool counted_in) {
  std::chrono::milliseconds pause_for{0};
  for (;;) {
    conn::ConnectionPlace place = conn::PlaceConnection(io);
    const Executor connection_executor = conn::ConnectionExecutor(place);
    auto result = co_await listener->acceptor().async_accept(connection_executor,
                                                             asio::as_tuple(asio::use_awaitable));
    auto ec = std::get<0>(result);
    if (ec) {
      if (closed->load() || !listener->acceptor().is_open()) co_return;
      // Out of descriptors and the like: back off (doubling up to a second) rather than spin
      // while the condition lasts.
      pause_for = NextAcceptPause(pause_for);
      asio::steady_timer pause(listener->get_executor(), pause_for);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    pause_for = std::chrono::milliseconds{0};
    auto socket = std::move(std::get<1>(result));
    // The connection holds its place's lease and its count among the inbound connections
    // until it is destroyed (released there, not when the last weak reference goes).
    auto counted = std::make_shared<uint64_t>(0);
    ConnPtr c(new conn::TcpConn(std::move(socket)),
              [lease = std::move(place.lease), counted](conn::TcpConn* tcp) mutable {
                delete tcp;
                if (*counted) LeaveConnection(*counted);
                lease.reset();
              });
    auto ex = c->get_executor();
    asio::dispatch(ex, [on_accept, c, counted, handshake, counted_in] {
      if (!counted_in) {
        on_accept(c);
        return;
      }
      *counted = EnterConnection(c, handshake);
      if (!*counted) {
        c->Close();
        return;
      }
      on_accept(c);
    });
  }
}

}  // namespace

std::chrono::milliseconds NextAcceptPause(std::chrono::milliseconds previous) {
  if (previous < kFirstAcceptPause) return kFirstAcceptPause;
  return std::min(previous * 2, kLongestAcceptPause);
}

TcpServer::TcpServer(Executor io, Strand strand, std::shared_ptr<void> place_lease,
                     std::shared_ptr<conn::TcpListener> listener, Opening opening,
                     Counting counting)
    : io_(std::move(io)),
      strand_(std::move(strand)),
      place_lease_(std::move(place_lease)),
      opening_(opening),
      counting_(counting),
      listener_(std::move(listener)),
      closed_(std::make_shared<std::atomic<bool>>(false)),
      local_(listener_->LocalAddr().String()),
      local_addr_(listener_->LocalAddr()) {}

Result<std::shared_ptr<TcpServer>> TcpServer::Listen(Executor ex, const ListenConfig& lc,
                                                     const std::string& address, OnAccept on_accept,
                                                     Opening opening, Counting counting) {
  auto server = Bind(std::move(ex), lc, address, opening, counting);
  if (server) (*server)->Start(std::move(on_accept));
  return server;
}

Result<std::shared_ptr<TcpServer>> TcpServer::Bind(Executor ex, const ListenConfig& lc,
                                                   const std::string& address, Opening opening,
                                                   Counting counting) {
  // The accept loop runs where connections run when the runtime has such places: on a
  // single-threaded context an accepted connection is handed on without the wake-ups of a
  // shared pool's threads passing the loop between them, and one placed on the loop's own
  // context starts at once. The place stays counted while the server lives.
  conn::ConnectionPlace place = conn::PlaceConnection(ex);
  Strand strand = asio::make_strand(place.executor);
  auto listened = lc.Listen(strand, "tcp", address);
  if (!listened) return listened.error();
  auto tcp = std::dynamic_pointer_cast<conn::TcpListener>(*listened);
  if (!tcp) return Error::New("listen tcp " + address + ": not a TCP socket");
  return std::shared_ptr<TcpServer>(
      new TcpServer(ex, strand, std::move(place.lease), tcp, opening, counting));
}

void TcpServer::Start(OnAccept on_accept) {
  asio::co_spawn(strand_,
                 AcceptLoop(listener_, closed_, io_, std::move(on_accept),
                            opening_ == Opening::kHandshake, counting_ == Counting::kCounted),
                 asio::detached);
}

TcpServer::~TcpServer() {
  Close();
}

Error TcpServer::Close() {
  if (closed_->exchange(true)) return {};
  Error err;
  RunOn(strand_, [&] {
    boost::system::error_code ec;
    listener_->acceptor().close(ec);
    if (ec) err = conn::FromErrorCode(ec);
  });
  return err;
}

}  // namespace tarsel::component::listen

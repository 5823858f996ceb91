#pragma once
// A QUIC connection at work on a packet connection: one coroutine fires its timer, one sends
// what the connection has after every change, and datagrams come in either from a reader of
// its own (a client owns its socket) or from the server that shares one socket among its
// connections. Callers use the Connection between awaits (all on the socket's executor) and
// wait for its next change with WaitChange.
#include <memory>

#include "common/net/conn/packet_conn.h"
#include "common/net/conn/waiters.h"
#include "component/ca/tls_config.h"
#include "transport/quic/connection.h"

namespace tarsel::transport::quic {

namespace nc = common::net::conn;

class QuicConn : public std::enable_shared_from_this<QuicConn> {
 public:
  // Handshakes with `remote` over `pc` and returns once the connection is established, or
  // at once when `config` asks for early data and a stored session allows 0-RTT (the
  // handshake then goes on while streams carry 0-RTT data); on failure the packet connection
  // is closed. Closing `pc` meanwhile ends the dial.
  static nc::Task<Result<std::shared_ptr<QuicConn>>> Dial(nc::PacketConnPtr pc, nc::Addr remote,
                                                          ConnectionConfig config,
                                                          component::ca::TLSConfigPtr tls,
                                                          nc::Deadline deadline);
  // A server's connection on the server's socket (not closed with the connection); the
  // server hands it datagrams with Deliver.
  static std::shared_ptr<QuicConn> Serve(nc::PacketConnPtr pc, nc::Addr remote,
                                         std::unique_ptr<Connection> conn);
  ~QuicConn();

  // A datagram from `from`. A server's connection follows its client to a new address once an
  // authentic packet comes from there (NAT rebinding, migration) and challenges that path; one
  // that came through another of the server's sockets (`via`, port hopping) moves its answers
  // to that socket.
  void Deliver(std::span<uint8_t> datagram, const nc::Addr& from,
               const nc::PacketConnPtr& via = nullptr);
  // A client's connection sends to `remote` from now on (the same server on another port).
  void SetRemote(nc::Addr remote) { remote_ = std::move(remote); }
  const nc::Addr& Remote() const { return remote_; }
  nc::Addr Local() { return pc_->LocalAddr(); }
  nc::Executor get_executor() { return pc_->get_executor(); }
  // How often a server's connection followed its client to another address.
  uint64_t PathChanges() const { return path_changes_; }
  Connection& Quic() { return *conn_; }
  // Sends what the connection has to send now and re-arms its timer. Call after changing it.
  void Flush();
  // Returns after the next received datagram or timer event (or at `until`).
  nc::Task<void> WaitChange(nc::Deadline until = nc::kNoDeadline) { return changed_.Wait(until); }
  // Closes with the code and reason, lets the close frame go out, and closes the socket.
  nc::Task<void> Close(uint64_t code, std::string reason);
  // Why the connection ended, once it has.
  Error Err() const;

 private:
  QuicConn(nc::PacketConnPtr pc, nc::Addr remote, std::unique_ptr<Connection> conn,
           bool owns_socket);
  void StartLoops();
  nc::Task<void> ReadLoop();
  nc::Task<void> TimerLoop();
  nc::Task<void> SendLoop();
  // Ends the loops and closes the socket (the connection is closed or being dropped).
  void Stop();

  struct Timer;
  nc::PacketConnPtr pc_;
  nc::Addr remote_;
  std::unique_ptr<Connection> conn_;
  std::unique_ptr<Timer> timer_;
  nc::Waiters changed_;
  nc::Waiters send_wanted_;
  bool owns_socket_;
  uint64_t path_changes_ = 0;
  Error read_err_;  // why the client's reading stopped
  bool stopped_ = false;
  bool dialing_ = false;
  bool send_requested_ = false;
  int loops_ = 0;
  nc::Waiters loops_done_;
};

}  // namespace tarsel::transport::quic

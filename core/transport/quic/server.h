#pragma once
// A QUIC server on one or more packet connections (all on one executor): a reader per socket
// routes every datagram by its Destination Connection ID to its connection, makes a connection
// for each new client Initial, and hands established connections out through Accept. The
// sockets share one connection table, so a client may move between them (port hopping): its
// connection then answers through the socket it last heard from.
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "transport/quic/quic_conn.h"
#include "transport/quic/retry_token.h"

namespace tarsel::transport::quic {

class Server : public std::enable_shared_from_this<Server> {
 public:
  // Serves on `pc` (owned from now on) with the certificate and protocols of `tls`. With
  // `retry`, a client must first return the token of a Retry, proving its address. Sessions
  // are resumed from tickets of `tls` (a random key set of this server when it has none), with
  // 0-RTT when `config` takes early data.
  static std::shared_ptr<Server> Listen(nc::PacketConnPtr pc, ConnectionConfig config,
                                        Connection::ServerTls tls, bool retry = false);
  static std::shared_ptr<Server> Listen(std::vector<nc::PacketConnPtr> pcs, ConnectionConfig config,
                                        Connection::ServerTls tls, bool retry = false);
  // The next connection whose handshake completed; an error once the server is closed.
  nc::Task<Result<std::shared_ptr<QuicConn>>> Accept();
  // Stops reading and closes the socket; connections still open are closed with code 0.
  nc::Task<void> Close();

 private:
  Server(std::vector<nc::PacketConnPtr> pcs, ConnectionConfig config, Connection::ServerTls tls,
         bool retry);
  void Send(std::vector<uint8_t> datagram, const nc::Addr& to, const nc::PacketConnPtr& pc);
  nc::Task<void> ReadLoop(nc::PacketConnPtr pc);
  nc::Task<void> WatchHandshake(std::shared_ptr<QuicConn> conn);
  void Route(std::span<uint8_t> datagram, const nc::Addr& from, const nc::PacketConnPtr& pc);
  // Delivers to a connection whose ClientHello check may still refuse it: the datagram is kept
  // as it came until the check decided, and a refused client goes to tls_.refused_clients.
  void DeliverChecked(const std::shared_ptr<QuicConn>& conn, std::span<uint8_t> datagram,
                      const nc::Addr& from, const nc::PacketConnPtr& pc);

  std::vector<nc::PacketConnPtr> pcs_;
  ConnectionConfig config_;
  Connection::ServerTls tls_;
  bool retry_;
  RetryTokens tokens_;
  // By every connection ID a client may send to: ours, and its first Destination ID.
  std::map<std::vector<uint8_t>, std::shared_ptr<QuicConn>> routes_;
  std::deque<std::shared_ptr<QuicConn>> accepted_;
  // The datagrams of connections whose ClientHello check has not decided, with their first
  // Destination Connection ID.
  struct Undecided {
    std::vector<uint8_t> dcid;
    std::vector<std::vector<uint8_t>> datagrams;
  };
  std::map<QuicConn*, Undecided> undecided_;
  nc::Waiters accept_wanted_;
  bool closed_ = false;
  int reading_ = 0;  // readers still running
  nc::Waiters read_done_;
};

}  // namespace tarsel::transport::quic

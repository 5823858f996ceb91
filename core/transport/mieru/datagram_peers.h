#pragma once
// The UDP socket of a server: the datagrams of each client address go to a carrier of that
// address's own (one UDP underlay each), and what the carrier writes goes back to it. A carrier
// that hears nothing for kPeerIdle is closed and forgotten; a later datagram from the address
// starts a new one.
//
// The socket, the table and every carrier live on the socket's executor (a strand).
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"
#include "transport/mieru/wakeup.h"

namespace tarsel::transport::mieru {

// How long a client address may stay silent before its underlay ends; a client with sessions
// sends at least every kKeepaliveInterval.
inline constexpr std::chrono::minutes kPeerIdle{5};
// Bytes of datagrams a carrier holds unread at most; more are dropped, as a full socket buffer
// would drop them.
inline constexpr size_t kPeerQueueBytes = 1 << 20;
// Client addresses a socket tracks at most: any datagram makes one, before any key has opened
// it, so spoofed sources must not grow the table without bound. Datagrams from further new
// addresses are dropped until idle ones are swept.
inline constexpr size_t kMaxPeers = 4096;

class DatagramPeers : public std::enable_shared_from_this<DatagramPeers> {
 public:
  using OnPeer = std::function<void(common::net::conn::ConnPtr carrier)>;

  DatagramPeers(common::net::conn::PacketConnPtr socket, OnPeer on_peer);
  // Starts reading. Call once.
  void Start();
  // Closes the socket and every carrier. Any thread; idempotent.
  void Close();
  common::net::conn::Addr LocalAddr() const { return local_; }

 private:
  class Peer;
  common::net::conn::Task<void> ReadLoop();
  void Sweep();
  void ArmSweep();
  void CloseHere();

  common::net::conn::PacketConnPtr socket_;
  OnPeer on_peer_;
  common::net::conn::Addr local_;
  std::map<std::string, std::shared_ptr<Peer>> peers_;
  boost::asio::steady_timer sweep_;
  bool closed_ = false;
};

}  // namespace tarsel::transport::mieru

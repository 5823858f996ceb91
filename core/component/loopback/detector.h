#pragma once
// Keeps a direct adapter from dialling one of its own outgoing connections that came back
// into the engine: the adapter records every socket it opens and asks before each dial
// whether the new connection is one of them.
//
// A TCP connection is known by both its ends: the kernel hands the same ephemeral port to
// sockets with different peers, so a client of the mixed port may well have the source port
// of one of the engine's own connections to a server on this machine. A UDP socket is known
// by its port, and only a flow that arrives as UDP can be one of them: a flow carried over a
// TCP stream (UDP over TCP, multiplexing) comes from a TCP port, which says nothing about the
// adapter's UDP ports.
#include <boost/asio/ip/address.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"
#include "constant/metadata.h"

namespace tarsel::component::loopback {

// "reject loopback connection": one value, so that the tunnel recognises it through wrapping.
extern const Error ErrReject;

// True when the environment variable DISABLE_LOOPBACK_DETECTOR reads as true (read once).
bool Disabled();

class Detector : public std::enable_shared_from_this<Detector> {
 public:
  // The records a detector for every direct adapter; null when switched off.
  static std::shared_ptr<Detector> NewDetector();

  // Records the connection's two ends until the returned wrapper is first closed.
  common::net::conn::ConnPtr NewConn(common::net::conn::ConnPtr c);
  // Records the socket's local port until the returned wrapper is first closed.
  common::net::conn::PacketConnPtr NewPacketConn(common::net::conn::PacketConnPtr c);
  // Refuses a TCP connection that is a recorded one seen from its other end: its source is
  // the recorded local end and the inbound took it at the recorded remote end. An inbound
  // that does not say where it took the connection is judged by the source alone.
  Error CheckConn(const constant::Metadata& metadata) const;
  // Refuses a UDP flow that arrived as UDP from a recorded port of this machine.
  Error CheckPacketConn(const constant::Metadata& metadata) const;

 private:
  using Endpoint = std::pair<boost::asio::ip::address, uint16_t>;
  void Forget(const Endpoint& local, const Endpoint& remote);
  void ForgetPort(uint16_t port);

  mutable std::mutex mu_;
  // Local end to remote end, one entry per open connection.
  std::multimap<Endpoint, Endpoint> conns_;
  std::multiset<uint16_t> ports_;
};

// The same operations on an absent detector pass everything through.
common::net::conn::ConnPtr NewConn(const std::shared_ptr<Detector>& d,
                                   common::net::conn::ConnPtr c);
common::net::conn::PacketConnPtr NewPacketConn(const std::shared_ptr<Detector>& d,
                                               common::net::conn::PacketConnPtr c);
Error CheckConn(const std::shared_ptr<Detector>& d, const constant::Metadata& metadata);
Error CheckPacketConn(const std::shared_ptr<Detector>& d, const constant::Metadata& metadata);

// The boolean reading of an environment value: 1 t T TRUE true True and their false forms.
bool ParseBool(const char* value);

}  // namespace tarsel::component::loopback

#pragma once
// What a stack hands to its user: finished TCP handshakes, UDP datagrams with a way to answer
// them, and the choice how an echo request is answered.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "common/net/conn/conn.h"

namespace tarsel::netstack {

struct Endpoint {
  boost::asio::ip::address address;
  uint16_t port = 0;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
  friend bool operator<(const Endpoint& a, const Endpoint& b) {
    if (a.address != b.address) return a.address < b.address;
    return a.port < b.port;
  }
};

// Sends datagrams back to the source of one UDP flow. Callable from any thread; the datagrams
// go out on the stack's strand. After the flow expired or the stack closed it drops them.
class UdpReply {
 public:
  virtual ~UdpReply() = default;
  // `from` is the address the datagram claims to come from (the flow's destination, usually).
  virtual void Send(std::vector<uint8_t> payload, Endpoint from) = 0;
};

// Carries the echo requests of one (source, destination) pair elsewhere; the answers come back
// through `Stack::DeliverEchoReply`.
class EchoForwarder {
 public:
  virtual ~EchoForwarder() = default;
  // The ICMP or ICMPv6 message from its type byte on.
  virtual void Send(std::span<const uint8_t> message) = 0;
};

class StackHandler {
 public:
  virtual ~StackHandler() = default;
  // A TCP connection completed its handshake. The stream belongs to the stack's strand.
  virtual void NewConnection(common::net::conn::ConnPtr stream, Endpoint source,
                             Endpoint destination) = 0;
  // One datagram of a UDP flow; every datagram of the flow carries the same `reply`.
  virtual void NewPacket(std::vector<uint8_t> payload, Endpoint source, Endpoint destination,
                         std::shared_ptr<UdpReply> reply) = 0;
  // The first echo request of a (source, destination) pair: null lets the stack answer it and
  // every later one itself.
  virtual std::shared_ptr<EchoForwarder> PrepareEcho(
      const boost::asio::ip::address& source, const boost::asio::ip::address& destination) = 0;
};

}  // namespace tarsel::netstack

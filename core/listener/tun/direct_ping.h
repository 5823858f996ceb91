#pragma once
// Sends the echo requests of one ping pair from this machine to the real destination, through
// an ICMP datagram socket (a raw one when the system refuses those), bound like an outgoing
// connection. The system gives a datagram socket its own echo identifier, so the requester's
// identifier is put back into each answer.
#include <functional>
#include <memory>

#include <boost/asio/ip/address.hpp>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "netstack/handler.h"

namespace tarsel::listener::tun {

using DeliverEcho = std::function<void(std::vector<uint8_t> message)>;

// Answers arrive through `deliver` on `executor` until the returned forwarder is dropped.
Result<std::shared_ptr<netstack::EchoForwarder>> OpenDirectPing(
    common::net::conn::Executor executor, const boost::asio::ip::address& destination,
    DeliverEcho deliver);

}  // namespace tarsel::listener::tun

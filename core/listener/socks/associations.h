#pragma once
// The UDP associations in force: for each client IP, how many SOCKS5 UDP ASSOCIATE control
// connections it holds open on any SOCKS or mixed listener. Only such clients may send
// datagrams to a SOCKS UDP listener.
#include <boost/asio/ip/address.hpp>

namespace tarsel::listener::socks {

// Counts one association of `ip` for as long as it lives.
class Association {
 public:
  explicit Association(const boost::asio::ip::address& ip);
  ~Association();
  Association(const Association&) = delete;
  Association& operator=(const Association&) = delete;

 private:
  boost::asio::ip::address ip_;
};

// An IPv4-mapped IPv6 address counts as its IPv4 address.
bool HasAssociation(const boost::asio::ip::address& ip);

}  // namespace tarsel::listener::socks

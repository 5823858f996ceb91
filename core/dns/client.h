#pragma once
// Upstream DNS clients: the interface every transport implements, the plain client over UDP
// or TCP, the fixed-answer client and the EDNS0 client-subnet operation.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <map>
#include <memory>
#include <string>

#include "common/errors/result.h"
#include "component/dns/message/message.h"
#include "component/resolver/resolver.h"
#include "constant/adapters.h"
#include "tunnel/dns_dialer.h"

namespace tarsel::dns {

using boost::asio::awaitable;
using component::dns::message::Message;

// The exchange was cancelled by its caller.
extern const Error ErrCanceled;

// One upstream server. Clients never change the query they are given.
class dnsClient {
 public:
  virtual ~dnsClient() = default;
  virtual std::string Address() const = 0;
  // Cancellation of the awaiting coroutine ends the exchange.
  virtual awaitable<Result<Message>> ExchangeContext(const Message& msg) = 0;
  virtual void ResetConnection() = 0;
};
using ClientPtr = std::shared_ptr<dnsClient>;

// How a client reaches its server: the tunnel's DNS dialer, made once per client from the
// server's own route (an adapter, a proxy or group name, "RULES", an interface name, or none
// for a plain direct dial).
using dnsDialer = tunnel::DNSDialer;

// Plain DNS over UDP (retried over TCP when the answer is truncated) or TCP. Every exchange
// dials a connection of its own and closes it when done.
class client : public dnsClient, public std::enable_shared_from_this<client> {
 public:
  client(std::string host, std::string port, std::string schema, std::shared_ptr<dnsDialer> dialer);
  std::string Address() const override;
  awaitable<Result<Message>> ExchangeContext(const Message& msg) override;
  void ResetConnection() override {}

 private:
  awaitable<Result<common::net::conn::ConnPtr>> dial(std::string network);
  // The exchange over `c`, with the one retry over TCP that a truncated UDP answer asks for.
  awaitable<Result<Message>> exchange(common::net::conn::ConnPtr c, std::vector<uint8_t> wire,
                                      Message msg);

  std::string port_;
  std::string host_;
  std::shared_ptr<dnsDialer> dialer_;
  std::string schema_;
};

// Splits "host:port" ("[v6]:port"); a text without a port gives empty host and port. `r`
// resolves the server's host name (may be null); the dialer goes through `proxy_adapter` when
// set, else by `proxy_name`. The parameters are not used by this transport.
std::shared_ptr<client> newClient(const std::string& addr,
                                  std::shared_ptr<component::resolver::Resolver> r,
                                  const std::string& net,
                                  const std::map<std::string, std::string>& params,
                                  std::shared_ptr<constant::ProxyAdapter> proxy_adapter,
                                  const std::string& proxy_name);

// "host:port", with a host that holds a colon (IPv6) in brackets.
std::string JoinHostPort(const std::string& host, const std::string& port);
// Splits "host:port" ("[v6]:port"); a text without a port gives empty host and port.
std::pair<std::string, std::string> SplitHostPort(const std::string& addr);

// One query over a stream (each message behind its two-byte length) under the 5-second
// exchange time-out; an answer with another id is an id-mismatch error. Shared by the TCP and
// the TLS transport.
common::net::conn::Task<Result<Message>> StreamExchange(common::net::conn::Conn& c,
                                                        const std::vector<uint8_t>& wire,
                                                        uint16_t id);

// Answers every query with one response code, without sending anything.
class rcodeClient : public dnsClient {
 public:
  rcodeClient(uint16_t rcode, std::string addr) : rcode_(rcode), addr_(std::move(addr)) {}
  std::string Address() const override { return addr_; }
  awaitable<Result<Message>> ExchangeContext(const Message& msg) override;
  void ResetConnection() override {}

 private:
  uint16_t rcode_;
  std::string addr_;
};

// "success", "format_error", "server_failure", "name_error", "not_implemented", "refused".
Result<std::shared_ptr<rcodeClient>> newRCodeClient(const std::string& name);

// An address prefix: the address and the number of leading bits that count.
struct Prefix {
  boost::asio::ip::address addr;
  uint8_t bits = 0;
};

// Puts the client-subnet option into the message; false when one is there and `override`
// is off.
bool setEdns0Subnet(Message& msg, const Prefix& prefix, bool override);

}  // namespace tarsel::dns

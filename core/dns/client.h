#pragma once
// Upstream DNS clients: the interface every transport implements, the plain client over UDP
// or TCP, the fixed-answer client and the EDNS0 client-subnet operation.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <memory>
#include <string>

#include "common/errors/result.h"
#include "dns/message/message.h"

namespace tarsel::dns {

using boost::asio::awaitable;
using message::Message;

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

// How a client reaches its server. Until the tunnel's DNS dialer is available this is a plain
// direct dial (`DirectDnsDialer`).
class DnsDialer {
 public:
  virtual ~DnsDialer() = default;
  virtual awaitable<Result<boost::asio::ip::udp::socket>> DialUDP(std::string host,
                                                                  std::string port) = 0;
  virtual awaitable<Result<boost::asio::ip::tcp::socket>> DialTCP(std::string host,
                                                                  std::string port) = 0;
};
std::shared_ptr<DnsDialer> DirectDnsDialer();

// Plain DNS over UDP (retried over TCP when the answer is truncated) or TCP.
class client : public dnsClient {
 public:
  client(std::string host, std::string port, std::string schema, std::shared_ptr<DnsDialer> dialer);
  std::string Address() const override;
  awaitable<Result<Message>> ExchangeContext(const Message& msg) override;
  void ResetConnection() override {}

 private:
  std::string port_;
  std::string host_;
  std::shared_ptr<DnsDialer> dialer_;
  std::string schema_;
};

// Splits "host:port" ("[v6]:port"); a text without a port gives empty host and port.
std::shared_ptr<client> newClient(const std::string& addr, const std::string& net,
                                  std::shared_ptr<DnsDialer> dialer);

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

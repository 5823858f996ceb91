#pragma once
// The engine-wide entry to name resolution: the hosts table first, then address literals,
// then a resolver, with a random pick among the answers. It also holds what the apply step
// installs (resolvers, enhancer, DNS service, hosts table, IPv6 switch), converts IP4P
// addresses and keeps the interfaces whose system DNS servers must not be used.
//
// The package state is replaced as a whole while lookups run in many tasks: every operation
// loads each global once and works with what it loaded.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "component/dns/message/message.h"
#include "component/resolver/host_value.h"
#include "component/resolver/hosts_table.h"

namespace tarsel::component::resolver {

using boost::asio::awaitable;
using boost::asio::ip::address;
using Addresses = std::vector<address>;

extern const Error ErrIPNotFound;    // "couldn't find ip"
extern const Error ErrIPVersion;     // "ip version error"
extern const Error ErrIPv6Disabled;  // "ipv6 disabled"

// A resolver (the resolver itself and the triple of main, proxy-server and direct ones).
// Cancellation and deadlines come with the awaiting coroutine.
class Resolver {
 public:
  virtual ~Resolver() = default;
  virtual void ClearCache() = 0;
  virtual awaitable<Result<dns::message::Message>> ExchangeContext(dns::message::Message msg) = 0;
  // True when the resolver has at least one main upstream, that is, when it is usable.
  virtual bool Invalid() const = 0;
  virtual awaitable<Result<Addresses>> LookupIP(std::string host) = 0;
  virtual awaitable<Result<Addresses>> LookupIPv4(std::string host) = 0;
  virtual awaitable<Result<Addresses>> LookupIPv6(std::string host) = 0;
  virtual void ResetConnection() = 0;
  virtual awaitable<Result<std::string>> ResolveECH(std::string host) = 0;
};

// The fake-IP and mapping memory of the DNS enhancer.
class Enhancer {
 public:
  virtual ~Enhancer() = default;
  virtual std::optional<std::string> FindHostByIP(const address& ip) = 0;
  virtual Error FlushFakeIP() = 0;
  virtual bool IsFakeIP(const address& ip) = 0;
  virtual bool MappingEnabled() = 0;
  virtual void StoreFakePoolState() = 0;
};

// The engine's DNS service, answering raw queries.
class Service {
 public:
  virtual ~Service() = default;
  virtual awaitable<Result<dns::message::Message>> ServeMsg(dns::message::Message msg) = 0;
};

// ---- package state ----

inline std::atomic<std::shared_ptr<Resolver>> DefaultResolver;
inline std::atomic<std::shared_ptr<Resolver>> ProxyServerHostResolver;
inline std::atomic<std::shared_ptr<Resolver>> DirectHostResolver;
// Installed before the engine's first configuration takes effect: its only main upstream is
// the system DNS client. Lookups without a usable resolver (DNS off) go to it.
inline std::atomic<std::shared_ptr<Resolver>> SystemResolver;
inline std::atomic<std::shared_ptr<Enhancer>> DefaultHostMapper;
inline std::atomic<std::shared_ptr<Service>> DefaultService;
inline std::atomic<std::shared_ptr<const Hosts>> DefaultHosts{std::make_shared<const Hosts>()};
inline std::atomic<bool> DisableIPv6{true};
inline std::atomic<bool> UseSystemHosts{false};
// "DISABLE_SYSTEM_HOSTS" read once at start.
extern const bool DisableSystemHosts;
// The time-out of one DNS exchange.
inline constexpr std::chrono::seconds DefaultDNSTimeout{5};

// ---- lookups (the resolver may be null) ----

awaitable<Result<Addresses>> LookupIPv4WithResolver(std::string host, std::shared_ptr<Resolver> r);
awaitable<Result<Addresses>> LookupIPv6WithResolver(std::string host, std::shared_ptr<Resolver> r);
awaitable<Result<Addresses>> LookupIPWithResolver(std::string host, std::shared_ptr<Resolver> r);

awaitable<Result<address>> ResolveIPv4WithResolver(std::string host, std::shared_ptr<Resolver> r);
awaitable<Result<address>> ResolveIPv6WithResolver(std::string host, std::shared_ptr<Resolver> r);
awaitable<Result<address>> ResolveIPWithResolver(std::string host, std::shared_ptr<Resolver> r);
awaitable<Result<address>> ResolveIPPrefer6WithResolver(std::string host,
                                                        std::shared_ptr<Resolver> r);
// ResolveIPWithResolver with DefaultResolver.
awaitable<Result<address>> ResolveIP(std::string host);
awaitable<Result<std::string>> ResolveECHWithResolver(std::string host,
                                                      std::shared_ptr<Resolver> r);

// IPv4 (and IPv4-mapped) addresses first list, the others second; forms and order kept.
std::pair<Addresses, Addresses> SortationAddr(const Addresses& ips);

// ---- enhancer and service access (neutral answers while none is installed) ----

std::optional<std::string> FindHostByIP(const address& ip);
bool MappingEnabled();
bool IsFakeIP(const address& ip);
Error FlushFakeIP();
void StoreFakePoolState();
// DefaultService's answer; "couldn't find ip" without a service.
awaitable<Result<dns::message::Message>> ServeMsg(dns::message::Message msg);

// ---- relays of raw DNS messages to the DNS service ----

// Answers length-prefixed queries on a stream (as DNS over TCP) until the stream ends, a length
// over 16384 arrives or a read fails (no error), or answering or writing fails (that error).
// The stream is closed on every way out. Runs on the stream's executor.
awaitable<Error> RelayDnsConn(common::net::conn::ConnPtr conn,
                              std::chrono::steady_clock::duration read_timeout);
// One query in wire form to the packed answer, truncated for UDP to at most 2048 bytes.
awaitable<Result<std::vector<uint8_t>>> RelayDnsPacket(std::vector<uint8_t> query);
// The same with a size limit of one's own; 0: no truncation.
awaitable<Result<std::vector<uint8_t>>> relayDnsPacket(std::vector<uint8_t> query,
                                                       size_t size_limit);
// The UDP payload size the message's EDNS0 record announces; 512 without one.
uint16_t RequestUDPSize(const dns::message::Message& msg);

// Clear the answer caches / reset the upstream connections of DefaultResolver and
// SystemResolver in background tasks, without waiting.
void ClearCache();
void ResetConnection();

// ---- IP4P ----

void SetIP4PEnable(bool enable);
// With the switch on, an address of 2001:0000::/32 carries an IPv4 address (bytes 12-15) and a
// port (bytes 10-11); anything else is returned unchanged with the given port.
std::pair<address, std::string> LookupIP4P(const address& ip, std::string port);

// ---- system-DNS blacklist ----

void AddSystemDnsBlacklist(const std::vector<std::string>& addresses);
void RemoveSystemDnsBlacklist(const std::vector<std::string>& addresses);
bool IsSystemDnsBlacklisted(const std::vector<std::string>& addresses);

}  // namespace tarsel::component::resolver

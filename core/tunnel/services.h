#pragma once
// What the tunnel asks of the DNS resolver, the network base and the sniffer. The tunnel
// starts with the real parts (DefaultResolverServices, DefaultProcessServices, the network
// base's back-off); each is a replaceable hook so tests can put doubles in their place. An
// unset hook behaves as "no enhancer / nothing found".
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "common/errors/result.h"
#include "common/net/buffered_conn.h"
#include "common/net/conn/conn.h"
#include "constant/metadata.h"
#include "constant/tunnel.h"
#include "context/cancel/context.h"

namespace tarsel::tunnel {

// One entry of the hosts table: addresses, or an alias to another name.
struct HostValue {
  bool is_domain = false;
  std::string Domain;
  std::vector<boost::asio::ip::address> IPs;
  // One of the addresses at random; fails for an alias entry.
  Result<boost::asio::ip::address> RandIP() const;
};

struct HostsSearch {
  std::optional<HostValue> value;
  bool found = false;
};

struct ResolverServices {
  std::function<std::optional<std::string>(const boost::asio::ip::address&)> FindHostByIP;
  std::function<bool()> MappingEnabled;
  std::function<bool(const boost::asio::ip::address&)> IsFakeIP;
  std::function<HostsSearch(const std::string& name, bool alias_only)> SearchHosts;
  // Lookup with the default resolver; the tunnel bounds it by the 5-second DNS time-out.
  std::function<common::net::conn::Task<Result<boost::asio::ip::address>>(std::string host)>
      ResolveIP;
  // Errors after which a dial is not retried ("couldn't find ip", "ip version error",
  // "ipv6 disabled", "reject loopback connection").
  std::vector<Error> no_retry_errors;
};

struct ProcessServices {
  struct Owner {
    uint32_t uid = 0;
    std::string path;
  };
  std::function<Result<Owner>(const std::string& network, const boost::asio::ip::address& ip,
                              uint16_t port)>
      FindProcessName;
  std::function<Result<std::string>(const constant::Metadata&)> FindPackageName;
};

// The resolver facade and hosts table of the DNS resolver.
ResolverServices DefaultResolverServices();
// The system's socket-owner lookup.
ProcessServices DefaultProcessServices();

// The back-off between dial attempts.
class SlowDown {
 public:
  virtual ~SlowDown() = default;
  // Waits the next step; the context's error when it ends first.
  virtual common::net::conn::Task<Error> Wait(context::cancel::ContextPtr ctx) = 0;
};
using SlowDownMaker = std::function<std::unique_ptr<SlowDown>()>;

// The network base's back-off: 10 ms doubling up to 1 s, with jitter.
std::unique_ptr<SlowDown> NewDefaultSlowDown();

// The sniffer dispatcher as the TCP path and the UDP flows use it.
class Sniffer {
 public:
  virtual ~Sniffer() = default;
  virtual bool Enable() const = 0;
  // True when a host name was sniffed into the metadata.
  virtual common::net::conn::Task<bool> TCPSniff(std::shared_ptr<common::net::BufferedConn> conn,
                                                 constant::Metadata& metadata) = 0;
  // The sender a new flow uses: `sender` itself or a wrapper that sniffs the flow.
  virtual constant::PacketSenderPtr UDPSniff(const constant::PacketAdapterPtr& packet,
                                             constant::PacketSenderPtr sender) = 0;
};

}  // namespace tarsel::tunnel

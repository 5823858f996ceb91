#pragma once
// The sniffer dispatcher: decides whether a new connection or UDP flow is sniffed, runs the
// configured sniffers on its first bytes, and writes the name found into its metadata.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "common/errors/result.h"
#include "common/lru/lru_cache.h"
#include "common/net/buffered_conn.h"
#include "common/net/conn/conn.h"
#include "common/utils/ranges.h"
#include "component/sniffer/base_sniffer.h"
#include "constant/metadata.h"
#include "constant/rule.h"
#include "constant/sniffer/sniffer.h"
#include "constant/tunnel.h"

namespace tarsel::component::sniffer {

using SnifferPtr = std::shared_ptr<constant::sniffer::Sniffer>;
using DomainMatchers = std::vector<std::shared_ptr<constant::DomainMatcher>>;
using IpMatchers = std::vector<std::shared_ptr<constant::IpMatcher>>;

struct SnifferConfig {
  bool OverrideDest = false;
  common::utils::IntRanges<uint16_t> Ports;  // empty: the protocol's default port
};

struct Config {
  bool Enable = false;
  std::map<constant::sniffer::Type, SnifferConfig> Sniffers;
  DomainMatchers ForceDomain;
  IpMatchers SkipSrcAddress;
  IpMatchers SkipDstAddress;
  DomainMatchers SkipDomain;
  bool ForceDnsMapping = false;
  bool ParsePureIp = false;
};

// A sniffer of the given protocol on the given ports (or its default port when empty).
Result<SnifferPtr> NewSniffer(constant::sniffer::Type type, bool override_dest,
                              common::utils::IntRanges<uint16_t> ports);

// Writes a sniffed name: always SniffHost; with override also Host (DstIP is cleared so the
// destination is resolved from the name). DNSMode becomes normal.
void replaceDomain(constant::Metadata& metadata, const std::string& host, bool override_dest);

struct configuredSniffer {
  SnifferPtr sniffer;
  SnifferConfig config;
};

// Key of the failure cache: destination IP (IPv4-mapped reduced to IPv4) and port.
struct SniffFailureKey {
  boost::asio::ip::address ip;
  uint16_t port = 0;
  friend bool operator==(const SniffFailureKey&, const SniffFailureKey&) = default;
  std::string String() const;
};
struct SniffFailureKeyHash {
  size_t operator()(const SniffFailureKey& k) const;
};

class Dispatcher {
 public:
  Dispatcher() = default;

  // Sniffs a new TCP connection; true when a name was written into the metadata. Waits at
  // most about 2 seconds; the bytes looked at stay buffered in the connection.
  common::net::conn::Task<bool> TCPSniff(std::shared_ptr<common::net::BufferedConn> conn,
                                         constant::Metadata& metadata);
  // The sender a new UDP flow is to use: the given one, or a wrapper that follows the flow.
  constant::PacketSenderPtr UDPSniff(const constant::PacketAdapterPtr& packet,
                                     constant::PacketSenderPtr sender);

  bool shouldOverride(const constant::Metadata& metadata) const;
  bool forceSniff(const constant::Metadata& metadata) const;
  bool domainCanReplace(const std::string& host) const;

 private:
  friend std::pair<std::shared_ptr<Dispatcher>, Error> NewDispatcher(const Config& config);
  struct Sniffed {
    std::string host;
    SnifferConfig config;
    Error err;
  };
  common::net::conn::Task<Sniffed> sniffDomain(common::net::BufferedConn& conn,
                                               const constant::Metadata& metadata);
  void cacheSniffFailed(const constant::Metadata& metadata);

  bool enable_ = false;
  std::vector<configuredSniffer> sniffers_;
  DomainMatchers forceDomain_;
  IpMatchers skipSrcAddress_;
  IpMatchers skipDstAddress_;
  DomainMatchers skipDomain_;
  std::unique_ptr<common::lru::LruCache<SniffFailureKey, uint8_t, SniffFailureKeyHash>> skipList_;
  bool forceDnsMapping_ = false;
  bool parsePureIp_ = false;

  friend bool Enable(const Dispatcher* d);
};

// Never a null dispatcher: on a bad configuration an empty, disabled one with the error.
std::pair<std::shared_ptr<Dispatcher>, Error> NewDispatcher(const Config& config);

inline bool Enable(const Dispatcher* d) {
  return d != nullptr && d->enable_;
}

}  // namespace tarsel::component::sniffer

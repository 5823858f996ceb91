#pragma once
// The "tun" section as the TUN listener's settings, and the "sniffer" section.
#include <map>
#include <vector>

#include "common/errors/result.h"
#include "common/utils/ranges.h"
#include "config/dns_section.h"
#include "config/raw_config.h"
#include "listener/config/tun.h"

namespace tarsel::config {

// Every key of the section plus the adapter's IPv4 address, taken from the fake-IP range.
struct Tun : RawTun {
  std::vector<Prefix> Inet4Address;

  // The section as the TUN inbound's settings record; a loopback text that is no address is
  // dropped.
  listener::config::Tun Settings() const;
};

Tun ParseTun(const RawTun& raw, const DNS& dns);

enum class SnifferType { TLS, HTTP, QUIC };

struct SnifferEntry {
  bool OverrideDest = false;
  common::utils::IntRanges<uint16_t> Ports;
};

struct SnifferConfig {
  bool Enable = false;
  std::map<SnifferType, SnifferEntry> Sniffers;
  std::vector<DomainMatcherPtr> ForceDomain;
  std::vector<IpMatcherPtr> SkipSrcAddress;
  std::vector<IpMatcherPtr> SkipDstAddress;
  std::vector<DomainMatcherPtr> SkipDomain;
  bool ForceDnsMapping = false;
  bool ParsePureIp = false;
};

Result<SnifferConfig> ParseSniffer(const RawSniffer& raw, const RuleProviderMap& rule_providers);

}  // namespace tarsel::config

#pragma once
// BasicOption: the connection keys every proxy entry accepts, and how an adapter chooses its
// dialer from them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "adapter/outbound/base.h"
#include "common/structure/decoder.h"
#include "component/dialer/options.h"
#include "constant/adapters.h"
#include "constant/dns.h"
#include "constant/tunnel.h"

namespace tarsel::adapter::outbound {

struct BasicOption {
  bool TFO = false;
  bool MPTCP = false;
  std::string Interface;
  intptr_t RoutingMark = 0;
  constant::DNSPrefer IPVersion;
  std::string DialerProxy;

  // Set by the code that builds adapters, never by the configuration.
  std::shared_ptr<constant::Dialer> DialerForAPI;
  std::shared_ptr<constant::Tunnel> TunnelForAPI;
  std::string ProviderName;

  static const common::structure::FieldTable& StructureFields();

  // The adapter's dialer: DialerForAPI unchanged; else the proxy named by "dialer-proxy",
  // looked up at each dial (the options do not apply then); else the engine dialer made from
  // `options`.
  std::shared_ptr<constant::Dialer> NewDialer(std::vector<component::dialer::Option> options) const;
};

// The base settings of an adapter built from an entry: its name, server address, kind and UDP
// flag, and the entry's provider name, TFO, MPTCP, interface, routing mark, ip-version and
// dialer-proxy.
BaseOption NewBaseOption(std::string name, std::string addr, constant::AdapterType type, bool udp,
                         const BasicOption& basic);

// The decoder for proxy entries: tag "proxy", weak typing, "_" in keys read as "-".
const common::structure::Decoder& ProxyDecoder();

}  // namespace tarsel::adapter::outbound

#pragma once
// The dial option record, the options that set it, and the process-wide dial settings.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "component/dialer/lookup.h"
#include "component/dialer/system_dialer.h"

namespace tarsel::component::dialer {

// A dialer that replaces the socket layer (a proxy chain, a test). Called with the network
// and "host:port".
class NetDialer {
 public:
  virtual ~NetDialer() = default;
  virtual Task<Result<ConnPtr>> DialContext(std::string network, std::string address) = 0;
};
using NetDialerPtr = std::shared_ptr<NetDialer>;

// Makes a function a NetDialer.
NetDialerPtr NetDialerFunc(std::function<Task<Result<ConnPtr>>(std::string, std::string)> f);

struct option {
  std::string interfaceName;
  bool fallbackBind = false;
  bool addrReuse = false;
  intptr_t routingMark = 0;
  int network = 0;  // 0 any, 4 IPv4 only, 6 IPv6 only
  int prefer = 0;   // 0 none, 4, 6
  bool tfo = false;
  bool mpTcp = false;
  ResolverPtr resolver;
  NetDialerPtr netDialer;
  // The socket layer's own dialer: its local address and control hooks carry over.
  std::shared_ptr<const SystemDialer> systemDialer;
};

using Option = std::function<void(option&)>;

Option WithInterface(std::string name);
Option WithFallbackBind(bool flag);
Option WithAddrReuse(bool flag);
Option WithRoutingMark(intptr_t mark);
Option WithOnlySingleStack(bool ipv4);
Option WithPreferIPv4();
Option WithPreferIPv6();
Option WithTFO(bool flag);
Option WithMPTCP(bool flag);
Option WithResolver(ResolverPtr r);
Option WithNetDialer(NetDialerPtr d);
Option WithSystemDialer(SystemDialer d);
Option WithOption(option o);
Option WithOptions(std::vector<Option> opts);

option applyOptions(const std::vector<Option>& opts);

// Answers which interface a destination should leave through ("" for none).
class InterfaceFinder {
 public:
  virtual ~InterfaceFinder() = default;
  virtual std::string FindInterfaceName(const address& destination) = 0;
};

// Process-wide settings, read at every dial.
bool GetTcpConcurrent();
void SetTcpConcurrent(bool on);
std::string DefaultInterfaceName();
void SetDefaultInterfaceName(std::string name);
int32_t DefaultRoutingMark();
void SetDefaultRoutingMark(int32_t mark);
std::shared_ptr<InterfaceFinder> DefaultInterfaceFinder();
void SetDefaultInterfaceFinder(std::shared_ptr<InterfaceFinder> finder);
// Puts `replacement` into the slot only while it holds `expected`; answers whether it did.
bool CompareAndSwapDefaultInterfaceFinder(const std::shared_ptr<InterfaceFinder>& expected,
                                          std::shared_ptr<InterfaceFinder> replacement);

// The interface a socket towards `destination` binds to: the option's, else the default
// name, else the finder's answer.
std::string ChooseInterface(const option& opt, const std::optional<address>& destination);

// Logs the routing-mark warning once per run when a mark is asked for.
void printMarkWarn(intptr_t mark);

}  // namespace tarsel::component::dialer

#include "component/dialer/options.h"

#include <mutex>

#include "log/log.h"

namespace tarsel::component::dialer {

namespace {

class FuncDialer final : public NetDialer {
 public:
  explicit FuncDialer(std::function<Task<Result<ConnPtr>>(std::string, std::string)> f)
      : f_(std::move(f)) {}
  Task<Result<ConnPtr>> DialContext(std::string network, std::string address) override {
    return f_(std::move(network), std::move(address));
  }

 private:
  std::function<Task<Result<ConnPtr>>(std::string, std::string)> f_;
};

std::atomic<bool> g_tcp_concurrent{false};
std::atomic<int32_t> g_routing_mark{0};
std::mutex g_mu;
std::string g_interface_name;
std::shared_ptr<InterfaceFinder> g_finder;
std::once_flag g_mark_warned;

}  // namespace

NetDialerPtr NetDialerFunc(std::function<Task<Result<ConnPtr>>(std::string, std::string)> f) {
  return std::make_shared<FuncDialer>(std::move(f));
}

Option WithInterface(std::string name) {
  return [name = std::move(name)](option& o) { o.interfaceName = name; };
}
Option WithFallbackBind(bool flag) {
  return [flag](option& o) { o.fallbackBind = flag; };
}
Option WithAddrReuse(bool flag) {
  return [flag](option& o) { o.addrReuse = flag; };
}
Option WithRoutingMark(intptr_t mark) {
  return [mark](option& o) { o.routingMark = mark; };
}
Option WithOnlySingleStack(bool ipv4) {
  return [ipv4](option& o) { o.network = ipv4 ? 4 : 6; };
}
Option WithPreferIPv4() {
  return [](option& o) { o.prefer = 4; };
}
Option WithPreferIPv6() {
  return [](option& o) { o.prefer = 6; };
}
Option WithTFO(bool flag) {
  return [flag](option& o) { o.tfo = flag; };
}
Option WithMPTCP(bool flag) {
  return [flag](option& o) { o.mpTcp = flag; };
}
Option WithResolver(ResolverPtr r) {
  return [r = std::move(r)](option& o) { o.resolver = r; };
}
Option WithNetDialer(NetDialerPtr d) {
  return [d = std::move(d)](option& o) { o.netDialer = d; };
}
Option WithSystemDialer(SystemDialer d) {
  auto shared = std::make_shared<const SystemDialer>(std::move(d));
  return [shared](option& o) { o.systemDialer = shared; };
}
Option WithOption(option record) {
  return [record = std::move(record)](option& o) { o = record; };
}
Option WithOptions(std::vector<Option> opts) {
  return [opts = std::move(opts)](option& o) {
    for (const auto& f : opts)
      f(o);
  };
}

option applyOptions(const std::vector<Option>& opts) {
  option o;
  for (const auto& f : opts)
    f(o);
  return o;
}

bool GetTcpConcurrent() {
  return g_tcp_concurrent.load();
}
void SetTcpConcurrent(bool on) {
  g_tcp_concurrent.store(on);
}

std::string DefaultInterfaceName() {
  std::lock_guard lock(g_mu);
  return g_interface_name;
}
void SetDefaultInterfaceName(std::string name) {
  std::lock_guard lock(g_mu);
  g_interface_name = std::move(name);
}
int32_t DefaultRoutingMark() {
  return g_routing_mark.load();
}
void SetDefaultRoutingMark(int32_t mark) {
  g_routing_mark.store(mark);
}
std::shared_ptr<InterfaceFinder> DefaultInterfaceFinder() {
  std::lock_guard lock(g_mu);
  return g_finder;
}
void SetDefaultInterfaceFinder(std::shared_ptr<InterfaceFinder> finder) {
  std::lock_guard lock(g_mu);
  g_finder = std::move(finder);
}
bool CompareAndSwapDefaultInterfaceFinder(const std::shared_ptr<InterfaceFinder>& expected,
                                          std::shared_ptr<InterfaceFinder> replacement) {
  std::lock_guard lock(g_mu);
  if (g_finder != expected) return false;
  g_finder = std::move(replacement);
  return true;
}

std::string ChooseInterface(const option& opt, const std::optional<address>& destination) {
  if (!opt.interfaceName.empty()) return opt.interfaceName;
  std::string name = DefaultInterfaceName();
  if (!name.empty()) return name;
  auto finder = DefaultInterfaceFinder();
  if (finder && destination) {
    address ip = *destination;
    if (ip.is_v6() && ip.to_v6().is_v4_mapped()) {
      ip = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6());
    }
    return finder->FindInterfaceName(ip);
  }
  return {};
}

void printMarkWarn(intptr_t mark) {
  if (mark == 0) mark = DefaultRoutingMark();
  if (mark == 0) return;
  std::call_once(g_mark_warned, [] {
    log::Warnln("Routing mark on socket is not supported on current platform");
  });
}

}  // namespace tarsel::component::dialer

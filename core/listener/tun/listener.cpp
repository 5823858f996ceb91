#include "listener/tun/listener.h"

#include <algorithm>
#include <future>
#include <thread>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>

#include "common/net/conn/connection_places.h"
#include "component/dialer/options.h"
#include "component/iface/iface.h"
#include "component/resolver/resolver.h"
#include "listener/tun/address_text.h"
#include "listener/tun/device_link.h"
#include "listener/tun/parse_mac.h"
#include "listener/tun/parse_range.h"
#include "listener/tun/stack_keep_alive.h"
#include "listener/tun/tun_handler.h"
#include "log/log.h"
#include "netstack/packet_fd_link.h"
#include "netstack/stack.h"
#include "netstack/stack_group.h"
#include "platform/tundevice/network_monitor.h"
#include "platform/tundevice/routing.h"
#include "platform/tundevice/tun_device.h"

namespace tarsel::listener::tun {

namespace conn = common::net::conn;
namespace dev = platform::tundevice;

namespace {

constexpr uint32_t kDefaultGsoMaxSize = 65536;
constexpr int kDefaultTable = 2022;
constexpr int kDefaultRulePriority = 9000;

// Answers the dialer which interface a connection that leaves the engine should use, so that
// it does not enter the device again.
class DialerInterfaceFinder : public component::dialer::InterfaceFinder {
 public:
  DialerInterfaceFinder(std::string tun_name, std::shared_ptr<dev::NetworkMonitor> monitor)
      : tun_name_(std::move(tun_name)), monitor_(std::move(monitor)) {}

  std::string FindInterfaceName(const boost::asio::ip::address& destination) override {
    for (const auto& candidate :
         {destination, boost::asio::ip::address(boost::asio::ip::address_v4::any()),
          boost::asio::ip::address(boost::asio::ip::address_v6::any())}) {
      const std::string name = DefaultInterfaceName(candidate);
      if (name == tun_name_) {
        log::Warnln("[TUN] Auto detect interface for %s get same name with tun",
                    destination.to_string());
      } else if (name.empty() || name == "<nil>") {
        log::Warnln("[TUN] Auto detect interface for %s get empty name.", destination.to_string());
      } else {
        log::Debugln("[TUN] Auto detect interface for %s --> %s", destination.to_string(), name);
        return name;
      }
    }
    log::Warnln("[TUN] Auto detect interface for %s failed, return '<invalid>' to avoid lookback",
                destination.to_string());
    return "<invalid>";
  }

 private:
  std::string DefaultInterfaceName(const boost::asio::ip::address& a) const {
    if (!a.is_unspecified()) {
      if (auto found = component::iface::ResolveInterfaceByAddr(a)) return (*found)->Name;
    }
    return monitor_->DefaultInterface();
  }

  std::string tun_name_;
  std::shared_ptr<dev::NetworkMonitor> monitor_;
};

// Follows the system's changes: a new default interface empties the interface cache and the
// resolvers' connections (they may be bound to the old one); new or vanished links get or lose
// their strict-route rule.
void OnNetworkEvent(const dev::NetworkEvent& event, StrictRules& strict) {
  if (event.default_changed) {
    if (event.default_interface.empty()) {
      log::Errorln("[TUN] default interface lost by monitor");
    } else {
      log::Warnln("[TUN] default interface changed by monitor, => %s", event.default_interface);
    }
    component::iface::FlushCache();
    component::resolver::ResetConnection();
  }
  if (event.links_changed) {
    std::lock_guard lock(strict.mu);
    if (!strict.routing) return;
    if (std::string e = dev::UpdateInterfaceRules(*strict.routing, strict.ruled); !e.empty())
      log::Warnln("[TUN] update strict-route rules: %s", e);
  }
}

dev::IpPrefix ToDevice(const config::TunPrefix& p) {
  dev::IpPrefix out;
  if (p.addr.is_v4()) {
    const auto b = p.addr.to_v4().to_bytes();
    out.address.assign(b.begin(), b.end());
  } else {
    const auto b = p.addr.to_v6().to_bytes();
    out.address.assign(b.begin(), b.end());
  }
  out.bits = p.bits;
  return out;
}

template <class T>
std::vector<dev::ValueRange<T>> ToDevice(const std::vector<UintRange<T>>& ranges) {
  std::vector<dev::ValueRange<T>> out;
  out.reserve(ranges.size());
  for (const auto& r : ranges)
    out.push_back({r.Start, r.End});
  return out;
}

// The routing table and rule priorities of each running auto-route inbound of this process. A
// second inbound on the same would replace the first's routes, and closing either would delete
// the rules of both.
class RoutingClaims {
 public:
  static RoutingClaims& Get() {
    static auto* claims = new RoutingClaims();
    return *claims;
  }
  bool Claim(int table, int priority) {
    std::lock_guard lock(mu_);
    for (const auto& [t, p] : held_)
      if (t == table || std::abs(p - priority) <= kRulePriorities) return false;
    held_.emplace_back(table, priority);
    return true;
  }
  void Release(int table, int priority) {
    std::lock_guard lock(mu_);
    std::erase(held_, std::pair{table, priority});
  }

 private:
  // An inbound's rules take its priority and the two after it.
  static constexpr int kRulePriorities = 2;
  std::mutex mu_;
  std::vector<std::pair<int, int>> held_;
};

// Device queues, each with a stack on a thread of its own: as many as the engine's connection
// threads (two to four), one on a machine of one core.
size_t QueueCount() {
  return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
}

// At most 3 attempts; only an attempt that took a second or more is tried again.
dev::OpenResult OpenWithRetry(const dev::DeviceSettings& settings) {
  constexpr int kAttempts = 3;
  dev::OpenResult result;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    const auto start = std::chrono::steady_clock::now();
    result = dev::OpenDevice(settings);
    if (result.device) return result;
    if (std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) return result;
    log::Warnln("Start Tun interface timeout: %s [retrying %d/%d]", result.error, attempt,
                kAttempts);
  }
  return result;
}

}  // namespace

Result<std::unique_ptr<Listener>> Listener::New(config::Tun options,
                                                std::shared_ptr<constant::Tunnel> tunnel,
                                                handler::Additions additions,
                                                conn::Executor strand) {
  if (additions.empty())
    additions = {adapter::inbound::WithInName("DEFAULT-TUN"),
                 adapter::inbound::WithSpecialRules("")};
  if (options.GSOMaxSize == 0) options.GSOMaxSize = kDefaultGsoMaxSize;
  options.AutoRedirect = false;
  if (options.FileDescriptor == 0 && options.Device.empty()) options.Device = kDeviceNameBase;
  std::string tun_name = options.Device;
  if (options.FileDescriptor > 0)
    log::Warnln("[TUN] get tun name failed for fd %d, fallback to use tun interface name %s",
                options.FileDescriptor, tun_name);

  std::vector<config::TunPrefix> routes = options.RouteAddress;
  routes.insert(routes.end(), options.Inet4RouteAddress.begin(), options.Inet4RouteAddress.end());
  routes.insert(routes.end(), options.Inet6RouteAddress.begin(), options.Inet6RouteAddress.end());
  std::vector<config::TunPrefix> excluded = options.RouteExcludeAddress;
  excluded.insert(excluded.end(), options.Inet4RouteExcludeAddress.begin(),
                  options.Inet4RouteExcludeAddress.end());
  excluded.insert(excluded.end(), options.Inet6RouteExcludeAddress.begin(),
                  options.Inet6RouteExcludeAddress.end());

  auto ranges = ReadSettingRanges(options);
  if (!ranges) return ranges.error();
  // Checked only: hardware addresses select the traffic of other machines, which reaches the
  // device only through redirection, and that is off on this platform.
  for (const auto& [texts, setting] :
       {std::pair{&options.IncludeMACAddress, "parse include_mac_address"},
        std::pair{&options.ExcludeMACAddress, "parse exclude_mac_address"}}) {
    if (auto macs = ParseMACs(*texts, setting); !macs) return macs.error();
  }

  auto hijack = ParseDnsHijack(options.DNSHijack);
  if (!hijack) return hijack.error();
  std::vector<std::string> dns_server_ip;
  for (const auto* list : {&options.Inet4Address, &options.Inet6Address}) {
    for (const auto& p : *list) {
      hijack->push_back({p.addr, 53});
      dns_server_ip.push_back(p.addr.to_string());
    }
  }

  auto common = std::make_shared<handler::ListenerHandler>(tunnel, constant::TUN, additions);
  const std::chrono::seconds udp_timeout(options.UDPTimeout > 0 ? options.UDPTimeout : 300);
  const std::chrono::seconds icmp_timeout(options.ICMPTimeout > 0 ? options.ICMPTimeout : 10);
  std::unique_ptr<Listener> l(new Listener());
  l->options_ = options;
  l->tun_name_ = tun_name;
  const auto fail = [&l](Error e) -> Result<std::unique_ptr<Listener>> {
    l->Close();
    return e;
  };

  if (options.AutoRoute || options.AutoDetectInterface) {
    auto monitor = std::shared_ptr<dev::NetworkMonitor>(dev::NewNetworkMonitor(tun_name));
    if (std::string e = monitor->Start([strict = l->strict_](const dev::NetworkEvent& event) {
          OnNetworkEvent(event, *strict);
        });
        !e.empty())
      return fail(Errorf("start NetworkUpdateMonitor: %s", e));
    l->monitor_ = std::move(monitor);
  }

  if (options.AutoDetectInterface) {
    auto finder = std::make_shared<DialerInterfaceFinder>(tun_name, l->monitor_);
    if (!component::dialer::CompareAndSwapDefaultInterfaceFinder(nullptr, finder))
      return fail(Error::New("not allowed two tun listener using auto-detect-interface"));
    l->finder_ = finder;
  }

  const int table = options.IPRoute2TableIndex != 0 ? static_cast<int>(options.IPRoute2TableIndex)
                                                    : kDefaultTable;
  const int rule_priority = options.IPRoute2RuleIndex != 0
                                ? static_cast<int>(options.IPRoute2RuleIndex)
                                : kDefaultRulePriority;
  l->table_ = table;
  l->rule_priority_ = rule_priority;
  if (options.AutoRoute) {
    if (!RoutingClaims::Get().Claim(table, rule_priority))
      return fail(Errorf(
          "configure tun interface: routing table %d or rule priority %d is used by another tun "
          "listener",
          table, rule_priority));
    l->routing_claimed_ = true;
  }

  const uint32_t mtu = options.MTU == 0 ? kDefaultMTU : options.MTU;
  // One flow per source endpoint needs every datagram of a source in one stack, whatever its
  // destination; the kernel spreads them over the queues by both ends.
  const size_t queues = options.EndpointIndependentNat ? 1 : QueueCount();
  dev::DeviceSettings device_settings{tun_name, mtu, options.FileDescriptor, options.GSO};
  // Without "gso" the device still leaves checksums to the stack and takes its own partial
  // ones: neither side sums every byte in software.
  device_settings.checksum_offload = true;
  device_settings.queues = queues;
  dev::OpenResult opened = OpenWithRetry(device_settings);
  if (!opened.device) return fail(Errorf("configure tun interface: %s", opened.error));
  l->device_ = std::move(opened.device);

  dev::RoutingSettings routing;
  routing.device = l->device_->Name();
  for (const auto* list : {&options.Inet4Address, &options.Inet6Address})
    for (const auto& p : *list)
      routing.addresses.push_back(ToDevice(p));
  routing.auto_route = options.AutoRoute;
  for (const auto& p : routes)
    routing.routes.push_back(ToDevice(p));
  for (const auto& p : excluded)
    routing.excluded.push_back(ToDevice(p));
  routing.table = table;
  routing.rule_priority = rule_priority;
  routing.strict_route = options.StrictRoute;
  routing.include_uid = ToDevice(ranges->IncludeUID);
  routing.exclude_uid = ToDevice(ranges->ExcludeUID);
  routing.exclude_src_port = ToDevice(ranges->ExcludeSrcPort);
  routing.exclude_dst_port = ToDevice(ranges->ExcludeDstPort);
  if (options.AutoRoute) {
    // Rules and throw routes of a run that crashed are still there.
    dev::RemoveRouting(table, routing.rule_priority);
    l->rules_added_ = true;
  }
  if (std::string e = dev::ConfigureRouting(routing); !e.empty())
    return fail(Errorf("configure tun interface: %s", e));
  if (options.AutoRoute && options.StrictRoute) {
    std::lock_guard lock(l->strict_->mu);
    l->strict_->routing = std::make_shared<const dev::RoutingSettings>(routing);
    if (std::string e = dev::UpdateInterfaceRules(routing, l->strict_->ruled); !e.empty())
      return fail(Errorf("configure tun interface: %s", e));
  }

  l->dns_server_ip_ = dns_server_ip;
  component::resolver::AddSystemDnsBlacklist(dns_server_ip);

  netstack::StackOptions stack_options;
  stack_options.mtu = mtu;
  stack_options.udp_timeout = udp_timeout;
  stack_options.icmp_timeout = icmp_timeout;
  stack_options.endpoint_independent_nat = options.EndpointIndependentNat;
  stack_options.offload = l->device_->HasOffloadHeader();
  // What the device took: a system that refused segmentation (or every offload) opened it
  // with less.
  stack_options.segmentation = l->device_->Segments();
  if (options.GSO && !l->device_->Segments())
    log::Warnln("[TUN] %s: the system refused gso, packets stay within the MTU",
                l->device_->Name());
  stack_options.gso_max_size = options.GSOMaxSize;
  // A connection whose consumer keeps up gets a window of up to 4 MiB (as the system's own TCP
  // grows one): its thread sends each batch on before acknowledging it, and a 1 MiB window
  // lasts under a millisecond at 10 Gbit/s, so the sender idled while the thread was busy or
  // waited for a processor.
  stack_options.tcp_receive_buffer = 4u << 20;
  stack_options.tcp_keep_alive = StackKeepAlive(component::keepalive::CurrentConfig());
  const std::vector<int> handles = l->device_->QueueHandles();
  // With several queues the stacks share out new connections evenly instead of as the kernel's
  // hash of each flow falls.
  std::shared_ptr<netstack::StackGroup> group;
  if (handles.size() > 1) group = std::make_shared<netstack::StackGroup>(handles.size());
  for (size_t i = 0; i < std::max<size_t>(handles.size(), 1); ++i) {
    Queue q;
    if (i == 0) {
      q.strand = strand;
    } else {
      conn::ConnectionPlace place = conn::PlaceConnection(strand);
      q.strand = boost::asio::make_strand(place.executor);
      q.lease = std::move(place.lease);
    }
    q.handler = std::make_shared<TunHandler>(q.strand, common, *hijack, options.Inet4Address,
                                             options.Inet6Address, options.DisableICMPForwarding,
                                             udp_timeout);
    auto stack = netstack::Stack::Create(q.strand, stack_options, q.handler);
    if (!stack) return fail(stack.error());
    q.stack = *stack;
    if (group) {
      q.stack->JoinGroup(group, i);
      group->Join(i, q.stack);
    }
    std::weak_ptr<netstack::Stack> weak_stack = q.stack;
    q.handler->deliver_echo_reply = [weak_stack](const boost::asio::ip::address& from,
                                                 const boost::asio::ip::address& to,
                                                 std::vector<uint8_t> message) {
      if (auto s = weak_stack.lock()) s->DeliverEchoReply(from, to, message);
    };
    l->queues_.push_back(std::move(q));
  }
  for (size_t i = 0; i < l->queues_.size(); ++i) {
    Queue& q = l->queues_[i];
    std::promise<void> started;
    boost::asio::dispatch(q.strand, [&] {
      if (i < handles.size())
        q.link = netstack::PacketFdLink::Start(q.stack, handles[i], mtu);
      else
        q.device_link = DeviceLink::Start(q.stack, l->device_, mtu);
      started.set_value();
    });
    started.get_future().wait();
  }

  if (!options.AutoDetectInterface) component::resolver::ResetConnection();
  l->address_ = AddressText(options);
  return l;
}

Listener::~Listener() {
  Close();
}

Error Listener::Close() {
  if (closed_) return {};
  closed_ = true;
  Error last;
  if (!dns_server_ip_.empty()) component::resolver::RemoveSystemDnsBlacklist(dns_server_ip_);
  if (finder_) component::dialer::CompareAndSwapDefaultInterfaceFinder(finder_, nullptr);
  for (Queue& q : queues_) {
    std::promise<void> stopped;
    boost::asio::dispatch(q.strand, [&] {
      if (q.link) q.link->Stop();
      if (q.device_link) q.device_link->Stop();
      q.stack->Close();
      stopped.set_value();
    });
    stopped.get_future().wait();
  }
  if (device_) device_->Close();
  // Before the rules go, so that no change it reports puts one back.
  if (monitor_) monitor_->Close();
  if (rules_added_) {
    if (std::string e = dev::RemoveRouting(table_, rule_priority_); !e.empty())
      last = Error::New(e);
  }
  if (routing_claimed_) RoutingClaims::Get().Release(table_, rule_priority_);
  return last;
}

void Listener::OnReload() {
  if (finder_) component::dialer::CompareAndSwapDefaultInterfaceFinder(nullptr, finder_);
}

}  // namespace tarsel::listener::tun

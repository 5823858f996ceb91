#pragma once
// The TUN inbound: a virtual network device with its addresses and routes, the user-space
// stack on it, and the handler that gives the stack's connections to the tunnel.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "constant/tunnel.h"
#include "listener/config/tun.h"
#include "listener/handler/handler.h"

namespace platform::tundevice {
class Device;
class NetworkMonitor;
struct RoutingSettings;
}  // namespace platform::tundevice

namespace tarsel::netstack {
class Stack;
class PacketFdLink;
}  // namespace tarsel::netstack

namespace tarsel::component::dialer {
class InterfaceFinder;
}

namespace tarsel::listener::tun {

class TunHandler;
class DeviceLink;

// The strict-route rules of the interfaces, kept up to date from the network monitor's thread.
struct StrictRules {
  std::mutex mu;
  std::shared_ptr<const platform::tundevice::RoutingSettings> routing;  // set once configured
  std::vector<std::string> ruled;
};

class Listener {
 public:
  // Creates and configures the device and starts the stack on `strand`. Without additions the
  // connections carry the inbound name "DEFAULT-TUN". On failure nothing stays open.
  static Result<std::unique_ptr<Listener>> New(config::Tun settings,
                                               std::shared_ptr<constant::Tunnel> tunnel,
                                               handler::Additions additions,
                                               common::net::conn::Executor strand);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Stops the stack, removes the device with its routes and rules; the error of the last step
  // that failed.
  Error Close();
  // Puts this listener's interface finder back into the dialer when the slot was emptied.
  void OnReload();
  const std::string& Address() const { return address_; }
  const config::Tun& Config() const { return options_; }

 private:
  Listener() = default;

  config::Tun options_;
  std::string address_;
  std::string tun_name_;
  std::vector<std::string> dns_server_ip_;
  // One queue of the device and the stack behind it, on a strand of its own. The kernel keeps
  // every flow on one queue, so each stack sees whole connections and flows, and the stacks
  // share nothing: each queue's packets, connections and relays stay on one thread.
  struct Queue {
    common::net::conn::Executor strand;
    // The place of the strand's context, for the queues after the first.
    std::shared_ptr<void> lease;
    std::shared_ptr<TunHandler> handler;
    std::shared_ptr<netstack::Stack> stack;
    std::shared_ptr<netstack::PacketFdLink> link;  // a device with descriptors (Linux)
    std::shared_ptr<DeviceLink> device_link;       // one without (Wintun)
  };
  std::vector<Queue> queues_;
  std::shared_ptr<platform::tundevice::Device> device_;
  std::shared_ptr<component::dialer::InterfaceFinder> finder_;
  std::shared_ptr<platform::tundevice::NetworkMonitor> monitor_;
  std::shared_ptr<StrictRules> strict_ = std::make_shared<StrictRules>();
  int table_ = 0;
  int rule_priority_ = 0;
  bool rules_added_ = false;
  bool routing_claimed_ = false;
  bool closed_ = false;
};

}  // namespace tarsel::listener::tun

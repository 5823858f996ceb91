#pragma once
// The upstream for "dhcp://<interface>": the DNS servers that the interface's DHCP server hands
// out, asked again when the interface's address changes and at least every hour. Each query
// goes to all of them at once (the resolver's batch exchange).
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "component/iface/iface.h"
#include "context/cancel/context.h"
#include "dns/client.h"

namespace tarsel::dns {

class dhcpClient : public dnsClient, public std::enable_shared_from_this<dhcpClient> {
 public:
  using Clock = std::chrono::steady_clock;

  // What the client asks the machine; tests give fakes.
  struct Backend {
    // The interface's IPv4 address prefix ("interface not found", "addr not found").
    std::function<Result<component::iface::Prefix>(const std::string& iface)> interfaceAddr;
    // The servers from the interface's DHCP server, asked until the context ends.
    std::function<common::net::conn::Task<Result<std::vector<boost::asio::ip::address>>>(
        context::cancel::ContextPtr, std::string iface)>
        askDHCP;
    std::function<Clock::time_point()> now;
  };
  // The real interface table and DHCP exchange.
  static Backend SystemBackend();

  explicit dhcpClient(std::string ifaceName, Backend backend = SystemBackend());

  // The servers' addresses joined by ","; empty while none are known.
  std::string Address() const override;
  awaitable<Result<Message>> ExchangeContext(const Message& msg) override;
  void ResetConnection() override;

 private:
  struct Signal;
  // The clients of the last refresh, or the stored error; waits for the first refresh.
  awaitable<Result<std::vector<ClientPtr>>> resolve();
  // Under lock_: looks at the interface (at most every 20 s); true when DHCP is to be asked.
  bool invalidate(Clock::time_point now);
  common::net::conn::Task<void> refresh(std::shared_ptr<Signal> done);

  const std::string ifaceName_;
  const Backend backend_;
  mutable std::mutex lock_;
  std::optional<Clock::time_point> ifaceInvalidate_;
  std::optional<Clock::time_point> dnsInvalidate_;
  std::optional<component::iface::Prefix> ifaceAddr_;
  std::shared_ptr<Signal> done_;  // set while a refresh runs
  std::vector<ClientPtr> clients_;
  Error err_;
};

}  // namespace tarsel::dns

#pragma once
// The upstream that asks whichever DNS servers the operating system is configured with, and
// the engine's system resolver built on it: what names resolve with while the configuration
// leaves DNS off, or gives no upstream the engine can reach.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dns/client.h"

namespace tarsel::dns {

class Resolver;

// The system's server address texts, or the reason they cannot be read.
struct SystemServers {
  std::vector<std::string> servers;
  Error err;
};
using SystemServerReader = std::function<SystemServers()>;
// The platform's list (resolv.conf on Linux, the active adapters on Windows).
SystemServers ReadSystemServers();

// Passes each query to all system servers at once (the resolver's batch exchange). The list is
// read again at most every 5 minutes; a server that goes missing is left out at once, and its
// client is kept through 13 further readings that miss it, so that a server which disappears
// briefly comes back without a new client.
class systemClient : public dnsClient {
 public:
  using Clock = std::chrono::steady_clock;

  // `defaultNS`: clients to ask when the system names no usable server (empty for a client
  // made from a "system" nameserver entry).
  explicit systemClient(std::vector<ClientPtr> defaultNS = {},
                        SystemServerReader reader = ReadSystemServers,
                        std::function<Clock::time_point()> now = Clock::now);

  std::string Address() const override;
  awaitable<Result<Message>> ExchangeContext(const Message& msg) override;
  void ResetConnection() override {}

  // Servers in the table, those out of use included (tests follow how long one stays).
  size_t KnownServers() const;

 private:
  struct systemDnsClient {
    uint32_t disableTimes = 0;  // consecutive readings that missed the server; 0: in use
    ClientPtr dnsClient;
  };

  // The clients of the servers in use; empty together with the reading's error when none.
  std::pair<std::vector<ClientPtr>, Error> getDnsClients() const;

  mutable std::mutex mu_;
  mutable std::map<std::string, systemDnsClient> dnsClients_;
  mutable std::optional<Clock::time_point> lastFlush_;
  const std::vector<ClientPtr> defaultNS_;
  const SystemServerReader reader_;
  const std::function<Clock::time_point()> now_;
};

// A plain UDP client of `address` (a server address text without port) on port 53, dialled
// directly.
ClientPtr systemServerClient(const std::string& address);

// The system resolver: its only main upstream is a systemClient whose fall-back servers are
// two public resolvers.
std::shared_ptr<Resolver> NewSystemResolver(SystemServerReader reader = ReadSystemServers);

// Installs NewSystemResolver() as the facade's SystemResolver unless one is installed.
void InstallSystemResolver();

}  // namespace tarsel::dns

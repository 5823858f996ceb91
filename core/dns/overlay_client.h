#pragma once
// Upstreams inside overlay networks (EasyTier, Tailscale): the running adapter registers the
// DNS client of its network under its proxy name, and a nameserver entry naming that proxy
// looks it up at every query, so it may name an adapter that is built later or gone already.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <shared_mutex>
#include <string>

#include "dns/client.h"

namespace tarsel::dns {

// Proxy names to the DNS clients their adapters provide, for one overlay kind.
class OverlayRegistry {
 public:
  // `kind` names the overlay in errors ("EasyTier").
  explicit OverlayRegistry(std::string kind) : kind_(std::move(kind)) {}

  // Replaces any client of that name. The returned function removes this registration only,
  // so closing an old adapter after its successor registered keeps the successor's.
  std::function<void()> Register(const std::string& name, ClientPtr client);
  // The client registered under `name`, or null.
  ClientPtr Lookup(const std::string& name) const;
  const std::string& Kind() const { return kind_; }

 private:
  struct Entry {
    uint64_t id = 0;
    ClientPtr client;
  };
  const std::string kind_;
  mutable std::shared_mutex mu_;
  std::map<std::string, Entry> entries_;
  std::atomic<uint64_t> counter_{0};
};

OverlayRegistry& EasyTierRegistry();
OverlayRegistry& TailscaleRegistry();

std::function<void()> RegisterEasyTierDnsClient(const std::string& name, ClientPtr client);
std::function<void()> RegisterTailscaleDnsClient(const std::string& name, ClientPtr client);

// Forwards each query to the client registered under `name` in its registry.
class overlayDNSClient : public dnsClient {
 public:
  // `scheme`: "easytier" or "tailscale", the start of Address().
  overlayDNSClient(OverlayRegistry& registry, std::string scheme, std::string name)
      : registry_(registry), scheme_(std::move(scheme)), name_(std::move(name)) {}
  std::string Address() const override { return scheme_ + "://" + name_; }
  awaitable<Result<Message>> ExchangeContext(const Message& msg) override;
  void ResetConnection() override {}

 private:
  OverlayRegistry& registry_;
  std::string scheme_;
  std::string name_;
};

ClientPtr newEasyTierDNSClient(const std::string& name);
ClientPtr newTailscaleDNSClient(const std::string& name);

}  // namespace tarsel::dns

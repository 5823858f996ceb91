/*
 * Keeps one process-wide table per overlay kind, from proxy names to DNS clients. Adapters write
 * to it through the Register functions, and an overlayDNSClient reads it anew for each query, so
 * the two sides meet by name alone and may come in either order.
 */
#include "dns/overlay_client.h"

#include <mutex>

#include "common/strfmt/sprintf.h"

namespace tarsel::dns {

std::function<void()> OverlayRegistry::Register(const std::string& name, ClientPtr client) {
  // The id marks this one registration: if A registers as 1 and B replaces it as 2, A's remover
  // finds 2 and leaves the entry alone.
  const uint64_t id = ++counter_;
  {
    std::unique_lock lock(mu_);
    entries_[name] = Entry{id, std::move(client)};
  }
  return [this, name, id] {
    std::unique_lock lock(mu_);
    auto it = entries_.find(name);
    if (it != entries_.end() && it->second.id == id) entries_.erase(it);
  };
}

ClientPtr OverlayRegistry::Lookup(const std::string& name) const {
  std::shared_lock lock(mu_);
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : it->second.client;
}

OverlayRegistry& EasyTierRegistry() {
  // A static that lasts to the end of the program, as the removers keep a bare pointer to it.
  static OverlayRegistry registry("EasyTier");
  return registry;
}

OverlayRegistry& TailscaleRegistry() {
  static OverlayRegistry registry("Tailscale");
  return registry;
}

std::function<void()> RegisterEasyTierDnsClient(const std::string& name, ClientPtr client) {
  return EasyTierRegistry().Register(name, std::move(client));
}

std::function<void()> RegisterTailscaleDnsClient(const std::string& name, ClientPtr client) {
  return TailscaleRegistry().Register(name, std::move(client));
}

awaitable<Result<Message>> overlayDNSClient::ExchangeContext(const Message& msg) {
  // Asked outside the registry's lock: a slow overlay query never holds up registration.
  ClientPtr client = registry_.Lookup(name_);
  if (!client) {
    co_return Errorf("proxy %q does not provide %s DNS", name_, registry_.Kind());
  }
  co_return co_await client->ExchangeContext(msg);
}

ClientPtr newEasyTierDNSClient(const std::string& name) {
  return std::make_shared<overlayDNSClient>(EasyTierRegistry(), "easytier", name);
}

ClientPtr newTailscaleDNSClient(const std::string& name) {
  return std::make_shared<overlayDNSClient>(TailscaleRegistry(), "tailscale", name);
}

}  // namespace tarsel::dns

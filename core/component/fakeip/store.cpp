#include "component/fakeip/store.h"

namespace tarsel::component::fakeip {

void memoryStore::CloneTo(store& other) {
  auto* target = dynamic_cast<memoryStore*>(&other);
  if (!target) return;
  cacheIP.CloneTo(target->cacheIP);
  cacheHost.CloneTo(target->cacheHost);
}

void memoryStore::DelByIP(const address& ip) {
  if (auto [host, found] = cacheHost.Get(ip); found) cacheIP.Delete(host);
  cacheHost.Delete(ip);
}

Error memoryStore::FlushFakeIP() {
  cacheIP.Clear();
  cacheHost.Clear();
  return {};
}

std::optional<address> memoryStore::GetByHost(std::string_view host) {
  auto [ip, found] = cacheIP.Get(std::string(host));
  if (!found) return std::nullopt;
  cacheHost.Get(ip);  // both directions become most recently used
  return ip;
}

std::optional<std::string> memoryStore::GetByIP(const address& ip) {
  auto [host, found] = cacheHost.Get(ip);
  if (!found) return std::nullopt;
  cacheIP.Get(host);
  return host;
}

}  // namespace tarsel::component::fakeip

#include "dns/config/nameserver.h"

namespace tarsel::dns {

NameServerParser ParseNameServer;

bool NameServer::Equal(const NameServer& other) const {
  // Adapters are objects: the same object or both none. std::map equality compares the
  // number of keys and the value under every key.
  return Net == other.Net && Addr == other.Addr && ProxyName == other.ProxyName &&
         PreferH3 == other.PreferH3 && ProxyAdapter == other.ProxyAdapter && Params == other.Params;
}

std::vector<NameServer> Deduplicate(std::vector<NameServer> servers) {
  std::vector<NameServer> out;
  for (auto& s : servers) {
    bool seen = false;
    for (const auto& kept : out) {
      if (kept.Equal(s)) {
        seen = true;
        break;
      }
    }
    if (!seen) out.push_back(std::move(s));
  }
  return out;
}

}  // namespace tarsel::dns

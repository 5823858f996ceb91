#pragma once
// ParseProxy: one entry of a proxy list to a ready Proxy, chosen by the entry's "type".
//
// The outbound protocols register their constructor under their type text; each constructor
// decodes the entry into its own option record (with the three values of ProxyOption copied
// into the record's basic options first) and builds the adapter.
#include <functional>
#include <memory>
#include <string>

#include "adapter/proxy.h"
#include "common/structure/value.h"
#include "constant/provider/provider.h"

namespace tarsel::adapter {

struct ProxyOption {
  std::shared_ptr<constant::Dialer> DialerForAPI;
  std::shared_ptr<constant::provider::Tunnel> TunnelForAPI;
  std::string ProviderName;
};
using ProxyOptionFn = std::function<void(ProxyOption&)>;

ProxyOptionFn WithTunnelForAPI(std::shared_ptr<constant::provider::Tunnel> tunnel);
ProxyOptionFn WithProviderName(std::string name);

using ProxyConstructor = std::function<Result<std::shared_ptr<constant::ProxyAdapter>>(
    const common::structure::Value& entry, const ProxyOption& option)>;

// Makes `type` known to ParseProxy; a second registration replaces the first.
void RegisterProxyType(std::string type, ProxyConstructor constructor);

Result<std::shared_ptr<Proxy>> ParseProxy(const common::structure::Value& entry,
                                          const std::vector<ProxyOptionFn>& options = {});

}  // namespace tarsel::adapter

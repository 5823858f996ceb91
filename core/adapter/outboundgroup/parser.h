#pragma once
// ParseProxyGroup: builds one group from one "proxy-groups" entry of the configuration.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/structure/value.h"
#include "constant/adapters.h"
#include "constant/provider/provider.h"

namespace tarsel::adapter::outboundgroup {

using GroupProxyMap = std::map<std::string, std::shared_ptr<constant::Proxy>>;
using GroupProviderMap = std::map<std::string, std::shared_ptr<constant::provider::ProxyProvider>>;

extern const Error ErrUnsupportedType;

// Builds the group described by `entry`, wrapped as a usable proxy. Names in "proxies" are
// looked up in `proxies`, names in "use" in `providers`. A group that lists proxies itself gets
// a compatible provider over them, stored in `providers` under the group's name (also when a
// later step fails). `all_proxy_names` and `all_provider_names` feed the "include-all" options.
Result<std::shared_ptr<constant::Proxy>> ParseProxyGroup(
    const common::structure::Value& entry, const GroupProxyMap& proxies,
    GroupProviderMap& providers, const std::vector<std::string>& all_proxy_names,
    const std::vector<std::string>& all_provider_names);

}  // namespace tarsel::adapter::outboundgroup

#pragma once
// Proxies, proxy groups and proxy providers from the configuration.
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "config/raw_config.h"
#include "config/section_parsers.h"

namespace tarsel::config {

struct ParsedProxies {
  ProxyMap Proxies;
  ProviderMap Providers;
};

// Reorders raw.ProxyGroup in place so that every group follows the groups it lists.
Result<ParsedProxies> ParseProxies(RawConfig& raw);

Error ProxyGroupsDagSort(std::vector<Mapping>& groups);

Error ValidateDialerProxies(const ProxyMap& proxies);

}  // namespace tarsel::config

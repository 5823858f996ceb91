#pragma once
// NewProxiesParser: the parse step of one provider, from content (a YAML document with a
// "proxies" list, or a list of share links, possibly Base64 as a whole; either possibly
// age-armoured for the provider's key) to its proxies. It keeps
// the entries the provider's filters select, each once, sets the provider's "dialer-proxy",
// applies the provider's overrides and builds each proxy.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapter/provider/override/schema.h"
#include "common/errors/result.h"
#include "constant/adapters.h"
#include "constant/provider/provider.h"

namespace tarsel::adapter::provider {

using ProxyList = std::vector<std::shared_ptr<constant::Proxy>>;
using ProxiesParser = std::function<Result<ProxyList>(const std::string& content)>;

struct ProxiesParserOptions {
  std::string Name;  // the provider's
  std::shared_ptr<constant::provider::Tunnel> Tunnel;
  std::string Filter;         // patterns separated by "`"
  std::string ExcludeFilter;  // patterns separated by "`"
  std::string ExcludeType;    // type names separated by "|"
  std::string DialerProxy;
  std::shared_ptr<const override::OverrideSchema> Override;  // may be null
  std::string AgeSecretKey;
};

// Fails with "invalid excludeFilter regex: %w", then "invalid filter regex: %w", then
// "invalid age-secret-key: %w" (the key itself never appears).
Result<ProxiesParser> NewProxiesParser(ProxiesParserOptions options);

}  // namespace tarsel::adapter::provider

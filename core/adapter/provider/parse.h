#pragma once
// ParseProxyProvider: one entry of "proxy-providers" to a provider ("file", "http" or "inline").
#include <memory>
#include <string>

#include "common/errors/result.h"
#include "common/structure/value.h"
#include "constant/provider/provider.h"

namespace tarsel::adapter::provider {

// Paths are resolved against the engine's home directory and must pass its safe-path check
// (symbolic links resolved first). The tunnel goes to every proxy of the provider.
Result<std::shared_ptr<constant::provider::ProxyProvider>> ParseProxyProvider(
    const std::string& name, const common::structure::Value& entry,
    std::shared_ptr<constant::provider::Tunnel> tunnel);

}  // namespace tarsel::adapter::provider

#pragma once
// The initial load of every provider of an apply, all at once.
#include <map>
#include <memory>
#include <string>

#include "constant/provider/provider.h"

namespace tarsel::hub::executor {

// Starts the initial load of every provider at the same time and waits for all of them.
// Failures are logged as "initial proxy provider %s error: %v" (or "rule") and the provider
// stays with whatever content it obtained.
void loadProvider(
    const std::map<std::string, std::shared_ptr<constant::provider::ProxyProvider>>& providers);
void loadProvider(
    const std::map<std::string, std::shared_ptr<constant::provider::RuleProvider>>& providers);

}  // namespace tarsel::hub::executor

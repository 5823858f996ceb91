#pragma once
// The groups whose choice can be set from outside: selector, fallback and URL-test
// (constant::SelectableGroup).
#include <memory>
#include <string>

#include "common/errors/errors.h"
#include "constant/adapters.h"

namespace tarsel::hub::executor {

// Whether `proxy` wraps a selector, fallback or URL-test group.
bool SelectAble(const constant::Proxy& proxy);

// Forces `name` into the group without checking its members; false for other proxies.
bool ForceSet(const constant::Proxy& proxy, const std::string& name);

// Selects the member `name` ("proxy not exist" when the group has none of that name).
// Only for proxies that are SelectAble.
Error Set(const constant::Proxy& proxy, const std::string& name);

}  // namespace tarsel::hub::executor

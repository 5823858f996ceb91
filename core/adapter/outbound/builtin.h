#pragma once
// The six adapters every configuration has, by name and kind.
#include <memory>
#include <string>

#include "adapter/outbound/proxy_adapter.h"

namespace tarsel::adapter::outbound {

// DIRECT and COMPATIBLE (Direct), REJECT and REJECT-DROP, PASS and PASS-RULE (Reject). Other
// kinds give null.
std::shared_ptr<ProxyAdapter> NewBuiltIn(const std::string& name, constant::AdapterType type);

}  // namespace tarsel::adapter::outbound

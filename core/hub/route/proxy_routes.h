#pragma once
// What the proxy routes share with the provider routes.
#include <optional>

#include <nlohmann/json.hpp>

#include "constant/adapters.h"
#include "hub/route/request.h"

namespace tarsel::hub::route {

// The proxy's own JSON form.
nlohmann::json ProxyJSON(const constant::Proxy& proxy);
// A decimal integer within [min, max]; none otherwise.
std::optional<int64_t> ParseTimeout(const std::string& text, int64_t min, int64_t max);

Task<void> getProxy(const constant::Proxy& proxy, ResponseWriter& w);
// The delay test of one proxy with the request's "timeout", "url" and "expected".
Task<void> getProxyDelay(Request& r, std::shared_ptr<constant::Proxy> proxy, ResponseWriter& w);

}  // namespace tarsel::hub::route

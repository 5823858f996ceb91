#pragma once
// Internal to the converter: the VMess/VLESS URL form and the XHTTP extra settings.
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "adapter/convert/link_entry.h"

namespace tarsel::adapter::convert {

// Fills `entry` from a VMess or VLESS URL. Fails with "url.Hostname() is empty",
// "url.Port() is empty" or "bad WebSocket max early data size: %v"; the name is taken even
// then.
Error handleVShareLink(NameRegister& names, const URL& url, std::string_view scheme, Value& entry);

// A JSON value as the VMess JSON form keeps it: every number floating point.
Value FromJSONValue(const nlohmann::json& j);

// Copies the XHTTP transport's extra settings (a JSON object) into its options map.
void parseXHTTPExtra(const nlohmann::json& extra, Value& options);

}  // namespace tarsel::adapter::convert

#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace nerovik::storage {

// A profile's subscription text as plain maps, lists and scalars, read by the same YAML reader
// as the core (YAML 1.2 scalars, depth and alias budgets), so the app and the core see one
// subscription alike. Throws std::runtime_error when the text is not YAML, holds more than one
// document, or is not a mapping.
nlohmann::ordered_json profileYamlToMap(std::string_view text);

}  // namespace nerovik::storage

#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "app/shell/app_errors.h"

namespace nerovik::panel {

// The user text for an error answer of the panel: its first field error, else its message,
// else a text for the status (a missing status reads "-").
QString panelErrorText(const nlohmann::ordered_json& body, std::optional<int> status);

// The user text for a request that got no answer.
QString networkErrorText(const shell::HttpClientException& failure);

}  // namespace nerovik::panel

#pragma once
// Which Content-Type values the `start` body may carry.

#include <optional>
#include <string_view>

namespace helper::service::hub {

// True when there is no Content-Type (read as JSON) or its media type is "application/json",
// whatever parameters follow. Other media types and values that do not parse are refused.
bool IsJsonContentType(std::optional<std::string_view> content_type);

}  // namespace helper::service::hub

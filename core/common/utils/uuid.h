#pragma once
// UUID makers: random ones for tracked connections and a fixed mapping from any user text.
#include <optional>
#include <string_view>

#include <boost/uuid/uuid.hpp>

namespace tarsel::common::utils {

using UUID = boost::uuids::uuid;

// A random version 4 UUID from the system's cryptographic random source.
UUID NewUUIDV4();
// The name-based version 5 UUID (SHA-1) of `name` in `space`.
UUID NewUUIDV5(const UUID& space, std::string_view name);
// The UUID written in `text` (32 hex digits or the 36-character hyphenated form, either
// optionally in "{...}" or after "urn:uuid:"); empty for anything else.
std::optional<UUID> ParseUUID(std::string_view text);
// The UUID in `text` when it is one, else the version 5 UUID of the text in the nil
// namespace, so the same text always gives the same UUID.
UUID UUIDMap(std::string_view text);

}  // namespace tarsel::common::utils

#pragma once
// The test every archive entry passes before it is created: its name, joined to the folder
// it is unpacked into, must stay inside that folder.
#include <optional>
#include <string>
#include <string_view>

namespace tarsel::component::updater {

// The entry name cleaned to a relative path ("a/./b/../c" -> "a/c"; "" for the folder itself),
// or nothing when it is not local: absolute or rooted, climbing out with "..", holding a drive
// or any colon, or naming a device name that Windows reserves (CON, NUL, COM1, ...) in any
// component. Backslashes count as separators, as they do on Windows.
std::optional<std::string> LocalPath(std::string_view name);

// `root` and `name` joined and cleaned, for messages about an entry that is not local.
std::string JoinForMessage(std::string_view root, std::string_view name);

}  // namespace tarsel::component::updater

#pragma once
// Moves a file onto another path of the same volume in one step, replacing what is there: the
// step the core updater puts a new executable in place with.
#include <optional>
#include <string>

namespace platform::filereplace {

// nullopt on success, the failure text otherwise.
std::optional<std::string> MoveFileReplacing(const std::string& from, const std::string& to);

}  // namespace platform::filereplace

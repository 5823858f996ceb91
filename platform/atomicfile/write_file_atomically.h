#pragma once
// Replaces a file in one step: the new content goes to a temporary file beside it, which is
// flushed to disk and renamed over the old one, so a reader sees the old file or the new one,
// never a half-written one.

#include <filesystem>
#include <optional>
#include <string>

namespace platform::atomicfile {

// nullopt on success, the failure text otherwise. A new file gets mode 0600; an existing one
// keeps its mode.
std::optional<std::string> WriteFileAtomically(const std::filesystem::path& file,
                                               const std::string& content);

}  // namespace platform::atomicfile

#pragma once
// Writing a file the engine keeps (provider copies, geodata) so that a reader never sees half of
// it and other users of the machine never see it at all: missing folders are made 0700, the
// content goes to a temporary file (0600) in the same folder, is flushed to the disk and then
// renamed over the old file. Subscriptions carry passwords, so nothing is world-readable.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/errors/errors.h"

namespace tarsel::component::resource {

Error SafeWrite(const std::string& path, std::string_view content);

// Makes every missing folder of `dir` with mode 0700; existing ones stay as they are.
Error MakeFolders(const std::filesystem::path& dir);

}  // namespace tarsel::component::resource

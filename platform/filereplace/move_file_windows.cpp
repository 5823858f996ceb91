// Windows: MoveFileEx replaces the target on the same volume; the running executable may be
// renamed, not overwritten, which is why the updater moves it aside first.
#include <windows.h>

#include <filesystem>

#include "platform/filereplace/move_file.h"

namespace platform::filereplace {

std::optional<std::string> MoveFileReplacing(const std::string& from, const std::string& to) {
  const std::filesystem::path source = std::filesystem::u8path(from);
  const std::filesystem::path target = std::filesystem::u8path(to);
  if (!MoveFileExW(source.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return "MoveFileEx " + from + " " + to + ": error " + std::to_string(GetLastError());
  }
  return std::nullopt;
}

}  // namespace platform::filereplace

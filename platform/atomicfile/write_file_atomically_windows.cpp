// Windows: the temporary file is flushed and moved over the old one with MoveFileEx, which
// replaces it in one step on the same volume.
#include <windows.h>

#include <fstream>

#include "platform/atomicfile/write_file_atomically.h"

namespace platform::atomicfile {

std::optional<std::string> WriteFileAtomically(const std::filesystem::path& file,
                                               const std::string& content) {
  std::error_code ignored;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ignored);
  std::filesystem::path temp = file;
  temp += L".new";
  HANDLE handle = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return "cannot create a file beside " + file.string();
  DWORD written = 0;
  const bool ok =
      WriteFile(handle, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
      written == content.size() && FlushFileBuffers(handle);
  CloseHandle(handle);
  if (!ok) {
    DeleteFileW(temp.c_str());
    return "cannot write " + file.string();
  }
  if (!MoveFileExW(temp.c_str(), file.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(temp.c_str());
    return "cannot replace " + file.string();
  }
  return std::nullopt;
}

}  // namespace platform::atomicfile

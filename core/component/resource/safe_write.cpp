/*
 * Replaces a file by writing a temporary one beside it and renaming that into place; a failure
 * once the temporary file exists removes it again.
 */
#include "component/resource/safe_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/strfmt/sprintf.h"

namespace tarsel::component::resource {

namespace {

// Reads errno, so it must run before a close or unlink can overwrite the failed call's code.
Error SystemError(const char* op, const std::string& path) {
  return Error::New(Sprintf("%s %s: %s", op, path, std::strerror(errno)));
}

}  // namespace

Error MakeFolders(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  // Parents come first: "a/b" makes "a", then "b". The recursion stops at an existing folder or an
  // empty path.
  if (Error err = MakeFolders(dir.parent_path())) return err;
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return SystemError("mkdir", dir.string());
  return {};
}

Error SafeWrite(const std::string& path, std::string_view content) {
  const std::filesystem::path target(path);
  if (Error err = MakeFolders(target.parent_path())) return err;

  // The same folder means the same file system, which rename needs to swap the file in one step.
  std::string temp = path + ".tmp-XXXXXX";
  const int fd = mkstemp(temp.data());  // 0600
  if (fd < 0) return SystemError("open", temp);
  auto fail = [&](const char* op) {
    Error err = SystemError(op, temp);
    close(fd);
    unlink(temp.c_str());
    return err;
  };
  for (size_t written = 0; written < content.size();) {
    const ssize_t n = write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    written += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) return fail("sync");
  // Does not use `fail`, which would close the descriptor a second time.
  if (close(fd) != 0) {
    Error err = SystemError("close", temp);
    unlink(temp.c_str());
    return err;
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    Error err = SystemError("rename", path);
    unlink(temp.c_str());
    return err;
  }
  return {};
}

}  // namespace tarsel::component::resource

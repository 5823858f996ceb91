/*
 * Puts entries on disk through folder descriptors instead of whole paths. For each entry
 * OpenParent walks down from the root, which must already exist, and the last component is then
 * created relative to the descriptor it returns. BeginFile leaves the open file in file_ for Write
 * and EndFile, so the three are called in that order, for one file at a time.
 */
#include "component/updater/unpack/folder_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tarsel::component::updater {

namespace {

Error SystemError(const std::string& operation, const std::string& path) {
  return Error::New(operation + " " + path + ": " + std::strerror(errno));
}

// Opens (creating it when missing) the folder `name` inside the folder `dir`.
// A folder made here gets 0755 whatever the umask.
int OpenOrMakeFolder(int dir, const std::string& name) {
  // An existing name is no error, since many entries share a folder. If that name is a file or a
  // link, mkdirat also reports EEXIST and the openat below refuses it.
  const bool made = ::mkdirat(dir, name.c_str(), 0755) == 0;
  if (!made && errno != EEXIST) return -1;
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // Only a folder made here has its mode set; one that was already there keeps its own.
  if (fd >= 0 && made && ::fchmod(fd, 0755) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

Result<std::string> MakeWorkFolder(const std::string& prefix) {
  // mkdtemp replaces the six X characters in place, so it needs a writable buffer that ends in a
  // null.
  std::vector<char> name(prefix.begin(), prefix.end());
  for (char c : std::string("XXXXXX"))
    name.push_back(c);
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) return SystemError("mkdtemp", prefix);
  return std::string(name.data());
}

FolderSink::~FolderSink() {
  // Reached with an open file when the unpacking stopped between BeginFile and EndFile.
  if (file_ >= 0) ::close(file_);
}

Result<int> FolderSink::OpenParent(const std::string& path, std::string& leaf) {
  int dir = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return SystemError("open", root_);
  size_t start = 0;
  // For "dist/assets/app.js" this opens "dist", then "assets" inside it, and leaves "app.js" as
  // the leaf. Each parent is closed once its child has been tried, so a single descriptor remains,
  // and the caller must close it.
  for (;;) {
    const size_t slash = path.find('/', start);
    if (slash == std::string::npos) break;
    const std::string name = path.substr(start, slash - start);
    const int next = OpenOrMakeFolder(dir, name);
    ::close(dir);
    if (next < 0) return SystemError("mkdir", root_ + "/" + path.substr(0, slash));
    dir = next;
    start = slash + 1;
  }
  leaf = path.substr(start);
  return dir;
}

Error FolderSink::Directory(const std::string& path) {
  std::string leaf;
  Result<int> parent = OpenParent(path, leaf);
  if (!parent) return parent.error();
  const int dir = OpenOrMakeFolder(*parent, leaf);
  Error err = dir < 0 ? SystemError("mkdir", root_ + "/" + path) : Error{};
  if (dir >= 0) ::close(dir);
  ::close(*parent);
  return err;
}

Error FolderSink::BeginFile(const std::string& path, bool executable) {
  std::string leaf;
  Result<int> parent = OpenParent(path, leaf);
  if (!parent) return parent.error();
  const mode_t mode = executable ? 0755 : 0644;
  // O_EXCL makes a second entry of the same name fail instead of overwriting the first.
  file_ =
      ::openat(*parent, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  // The error text is built before the parent is closed, because close may change errno.
  Error err = file_ < 0 ? SystemError("open", root_ + "/" + path) : Error{};
  ::close(*parent);
  file_path_ = root_ + "/" + path;
  // The umask must not narrow what the entry is given.
  if (!err && ::fchmod(file_, mode) != 0) err = SystemError("chmod", file_path_);
  return err;
}

Error FolderSink::Write(std::string_view chunk) {
  while (!chunk.empty()) {
    // write may take fewer bytes than offered; the loop continues with the rest.
    const ssize_t n = ::write(file_, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemError("write", file_path_);
    }
    chunk.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Error FolderSink::EndFile() {
  const int fd = file_;
  // Cleared before the close, so that the destructor does not close the same descriptor again even
  // when this close fails.
  file_ = -1;
  if (::close(fd) != 0) return SystemError("close", file_path_);
  return {};
}

}  // namespace tarsel::component::updater

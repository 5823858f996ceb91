#include "platform/file_lock/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform::file_lock {
namespace {

class FlockFile final : public FileLock {
 public:
  explicit FlockFile(int fd) : fd_(fd) {}
  ~FlockFile() override { ::close(fd_); }  // closing the descriptor drops the lock
  FlockFile(const FlockFile&) = delete;
  FlockFile& operator=(const FlockFile&) = delete;

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<FileLock> TryLockExclusive(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<FlockFile>(fd);
}

}  // namespace platform::file_lock

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/namedpipe/named_pipe.h"

namespace platform::namedpipe {

namespace {

std::string SystemError(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

class UnixConn final : public PipeConn {
 public:
  explicit UnixConn(int fd) : fd_(fd) {}
  ~UnixConn() override { Close(); }
  long Read(void* data, size_t size) override {
    for (;;) {
      const ssize_t n = ::read(fd_, data, size);
      if (n >= 0 || errno != EINTR) return static_cast<long>(n);
    }
  }
  long Write(const void* data, size_t size) override {
    size_t done = 0;
    while (done < size) {
      const ssize_t n =
          ::send(fd_, static_cast<const char*>(data) + done, size - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
  }
  void Close() override {
    const int fd = fd_.exchange(-1);
    if (fd >= 0) ::close(fd);
  }

 private:
  std::atomic<int> fd_;
};

class UnixListener final : public PipeListener {
 public:
  UnixListener(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~UnixListener() override { Close(); }
  std::unique_ptr<PipeConn> Accept(std::string* error) override {
    for (;;) {
      const int fd = fd_.load();
      if (fd < 0) {
        if (error) *error = "listener closed";
        return nullptr;
      }
      const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) return std::make_unique<UnixConn>(c);
      if (errno == EINTR) continue;
      if (error) *error = SystemError("accept");
      return nullptr;
    }
  }
  void Close() override {
    const int fd = fd_.exchange(-1);
    if (fd < 0) return;
    ::shutdown(fd, SHUT_RDWR);  // wakes a blocked accept
    ::close(fd);
    ::unlink(path_.c_str());
  }

 private:
  std::atomic<int> fd_;
  std::string path_;
};

}  // namespace

std::unique_ptr<PipeListener> Listen(const std::string& path, const ListenOptions& /*options*/,
                                     std::string* error) {
  sockaddr_un addr{};
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    if (error) *error = "invalid pipe path: " + path;
    return nullptr;
  }
  // A stale socket of an earlier run is replaced; any other file is left alone.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      if (error) *error = "pipe path is not a socket: " + path;
      return nullptr;
    }
    ::unlink(path.c_str());
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = SystemError("socket");
    return nullptr;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  // The socket file is created owner-only, with no moment where others could connect.
  const mode_t old_mask = ::umask(0177);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  ::umask(old_mask);
  if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    if (error) *error = SystemError("listen");
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<UnixListener>(fd, path);
}

}  // namespace platform::namedpipe

// Linux backend. A program is copied, while it is read, into a sealed anonymous memory file and
// started from there with execveat(): neither replacing the file at its path nor rewriting it in
// place after the read changes what runs.
#include "platform/process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>

extern char** environ;

namespace platform::process {
namespace {

std::string OsErrorText(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  ~FileDescriptor() { Reset(); }
  int get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

ReadResult ReadRetrying(int fd, std::span<char> out) {
  for (;;) {
    ssize_t n = ::read(fd, out.data(), out.size());
    if (n >= 0) return {static_cast<std::size_t>(n), std::nullopt};
    if (errno == EINTR) continue;
    if (errno == EPIPE) return {};
    return {0, OsErrorText(errno)};
  }
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

class PipeReader : public ByteSource {
 public:
  explicit PipeReader(FileDescriptor fd) : fd_(std::move(fd)) {}
  ReadResult Read(std::span<char> out) override { return ReadRetrying(fd_.get(), out); }

 private:
  FileDescriptor fd_;
};

class LinuxChild : public ChildProcess {
 public:
  LinuxChild(pid_t pid, FileDescriptor error_output)
      : pid_(pid), error_output_(std::move(error_output)) {}

  // Only this object reaps the pid, so until it has, the pid cannot name another process.
  void Terminate() override {
    if (!reaped_) ::kill(pid_, SIGKILL);
  }

  bool WaitForExit(std::chrono::milliseconds limit) override {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!reaped_) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_ || (r < 0 && errno == ECHILD)) {
        reaped_ = true;
        break;
      }
      if (r < 0 && errno == EINTR) continue;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  std::unique_ptr<ByteSource> TakeErrorOutput() override {
    if (error_output_.get() < 0) return nullptr;
    return std::make_unique<PipeReader>(std::move(error_output_));
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
  FileDescriptor error_output_;
};

// argv and envp built before fork(): the child may only make async-signal-safe calls.
struct ExecArguments {
  std::vector<std::string> argv_storage;
  std::vector<std::string> env_storage;
  std::vector<char*> argv;
  std::vector<char*> envp;

  ExecArguments(const std::string& program, const std::vector<std::string>& args,
                const EnvironmentChanges& changes) {
    argv_storage.push_back(program);
    argv_storage.insert(argv_storage.end(), args.begin(), args.end());
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      std::string_view entry(*e);
      std::string name(entry.substr(0, entry.find('=')));
      if (!changes.contains(name)) env_storage.emplace_back(entry);
    }
    for (const auto& [name, value] : changes) {
      if (value) env_storage.push_back(name + "=" + *value);
    }
    for (auto& a : argv_storage)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_storage)
      envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

[[noreturn]] void RunChild(int image, int error_write, int report_write, ExecArguments& exec) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP})
    ::signal(sig, SIG_DFL);
  if (error_write == STDERR_FILENO) {
    ::fcntl(STDERR_FILENO, F_SETFD, 0);
  } else {
    ::dup2(error_write, STDERR_FILENO);
  }
  // Descriptors the service opened without close-on-exec (its sockets) must not reach the child.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::syscall(SYS_execveat, image, "", exec.argv.data(), exec.envp.data(), AT_EMPTY_PATH);
  int code = errno;
  (void)!::write(report_write, &code, sizeof code);
  ::_exit(127);
}

class LinuxPinnedExecutable : public PinnedExecutable {
 public:
  LinuxPinnedExecutable(std::string path, FileDescriptor file, FileDescriptor image)
      : path_(std::move(path)), file_(std::move(file)), image_(std::move(image)) {}

  ReadResult Read(std::span<char> out) override {
    if (complete_) return {};
    ReadResult r = ReadRetrying(file_.get(), out);
    if (r.error) return r;
    if (r.size == 0) {
      complete_ = ::fcntl(image_.get(), F_ADD_SEALS,
                          F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) == 0;
      if (!complete_) return {0, OsErrorText(errno)};
      file_.Reset();
      return r;
    }
    copied_ += r.size;
    if (copied_ > kMaxExecutableSize) return {0, "the program is too large"};
    if (!WriteAll(image_.get(), out.data(), r.size)) return {0, OsErrorText(errno)};
    return r;
  }

  StartResult Start(const std::vector<std::string>& args, const EnvironmentChanges& env) override {
    if (!complete_) return {nullptr, "the program has not been read to its end"};
    int error_pipe[2];
    int report_pipe[2];
    if (::pipe2(error_pipe, O_CLOEXEC) != 0) return {nullptr, OsErrorText(errno)};
    FileDescriptor error_read(error_pipe[0]), error_write(error_pipe[1]);
    if (::pipe2(report_pipe, O_CLOEXEC) != 0) return {nullptr, OsErrorText(errno)};
    FileDescriptor report_read(report_pipe[0]), report_write(report_pipe[1]);

    ExecArguments exec(path_, args, env);
    pid_t pid = ::fork();
    if (pid < 0) return {nullptr, OsErrorText(errno)};
    if (pid == 0) RunChild(image_.get(), error_write.get(), report_write.get(), exec);

    error_write.Reset();
    report_write.Reset();
    int code = 0;
    ssize_t n;
    do {
      n = ::read(report_read.get(), &code, sizeof code);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof code)) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return {nullptr, OsErrorText(code)};
    }
    return {std::make_unique<LinuxChild>(pid, std::move(error_read)), {}};
  }

 private:
  std::string path_;
  FileDescriptor file_;
  FileDescriptor image_;
  std::size_t copied_ = 0;
  bool complete_ = false;
};

class LinuxLauncher : public Launcher {
 public:
  std::unique_ptr<PinnedExecutable> Open(const std::string& path) override {
    // Non-blocking so that a FIFO at the path cannot stall us; it is refused below anyway.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0) return nullptr;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    if (static_cast<std::size_t>(st.st_size) > kMaxExecutableSize) return nullptr;
    int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return nullptr;
    FileDescriptor image(::memfd_create("NerovikCore", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (image.get() < 0) return nullptr;
    return std::make_unique<LinuxPinnedExecutable>(path, std::move(file), std::move(image));
  }
};

}  // namespace

std::unique_ptr<Launcher> MakeSystemLauncher() {
  return std::make_unique<LinuxLauncher>();
}

std::filesystem::path CurrentExecutablePath() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec);
}

}  // namespace platform::process

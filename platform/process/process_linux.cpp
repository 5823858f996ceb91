// Linux backend. A program is copied, while it is read, into a sealed anonymous memory file and
// started from there with execveat(): neither replacing the file at its path nor rewriting it in
// place after the read changes what runs.
#include "platform/process/process.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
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

// Credentials prepared before fork(), in the form the system calls take them.
struct ChildIdentity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  std::uint64_t capabilities = 0;  // bit n: capability number n
  std::vector<int> capability_numbers;
};

// In the child, before exec: become the user and keep only the given capabilities, as ambient
// capabilities so that they survive exec of an ordinary program. Raw system calls only: after
// fork() only async-signal-safe calls are allowed. Returns 0 or the errno of the failed step.
int BecomeUser(const ChildIdentity& identity) {
  if (::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) return errno;
  if (::syscall(SYS_setgroups, identity.groups.size(), identity.groups.data()) != 0) return errno;
  if (::syscall(SYS_setresgid, identity.gid, identity.gid, identity.gid) != 0) return errno;
  if (::syscall(SYS_setresuid, identity.uid, identity.uid, identity.uid) != 0) return errno;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  for (int i = 0; i < 2; ++i) {
    auto word = static_cast<std::uint32_t>(identity.capabilities >> (32 * i));
    data[i].effective = data[i].permitted = data[i].inheritable = word;
  }
  if (::syscall(SYS_capset, &header, data) != 0) return errno;
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0) return errno;
  for (int cap : identity.capability_numbers) {
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, cap, 0, 0) != 0) return errno;
  }
  return 0;
}

[[noreturn]] void RunChild(int image, int error_write, int report_write, ExecArguments& exec,
                           const ChildIdentity* identity) {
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
  if (identity != nullptr) {
    if (int code = BecomeUser(*identity); code != 0) {
      (void)!::write(report_write, &code, sizeof code);
      ::_exit(127);
    }
  }
  ::syscall(SYS_execveat, image, "", exec.argv.data(), exec.envp.data(), AT_EMPTY_PATH);
  int code = errno;
  (void)!::write(report_write, &code, sizeof code);
  ::_exit(127);
}

class LinuxPinnedExecutable : public PinnedExecutable {
 public:
  LinuxPinnedExecutable(std::string path, FileDescriptor file, FileDescriptor image,
                        const std::optional<ChildIdentity>& identity)
      : path_(std::move(path)),
        file_(std::move(file)),
        image_(std::move(image)),
        identity_(identity) {}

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
    if (pid == 0) {
      RunChild(image_.get(), error_write.get(), report_write.get(), exec,
               identity_ ? &*identity_ : nullptr);
    }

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
  std::optional<ChildIdentity> identity_;
  std::size_t copied_ = 0;
  bool complete_ = false;
};

// Opens `path` for reading with the access rights of `user` alone, on a thread of its own whose
// credentials are changed with raw system calls: those change only the calling thread (the C
// library's wrappers would change every thread of the service), and the thread ends right after.
// Going from uid 0 to another drops the capabilities that bypass file permissions, so the open
// sees exactly the user's rights, on the file and on every directory of its path.
int OpenAsUser(const std::string& path, int flags, const ChildIdentity& user) {
  int fd = -1;
  try {
    std::thread([&] {
      if (::syscall(SYS_setgroups, user.groups.size(), user.groups.data()) != 0 ||
          ::syscall(SYS_setresgid, user.gid, user.gid, user.gid) != 0 ||
          ::syscall(SYS_setresuid, user.uid, user.uid, user.uid) != 0) {
        return;
      }
      fd = ::open(path.c_str(), flags);
    }).join();
  } catch (const std::system_error&) {
    return -1;
  }
  return fd;
}

class LinuxLauncher : public Launcher {
 public:
  explicit LinuxLauncher(std::optional<RunAs> run_as) {
    if (!run_as) return;
    ChildIdentity identity;
    identity.uid = run_as->user.uid;
    identity.gid = run_as->user.gid;
    identity.groups.assign(run_as->user.groups.begin(), run_as->user.groups.end());
    for (int cap : run_as->capabilities) {
      if (cap >= 0 && cap < 64) identity.capabilities |= std::uint64_t{1} << cap;
    }
    identity.capability_numbers = run_as->capabilities;
    identity_ = std::move(identity);
  }

  std::unique_ptr<PinnedExecutable> Open(const std::string& path) override {
    // Non-blocking so that a FIFO at the path cannot stall us; it is refused below anyway.
    const int open_flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    FileDescriptor file(identity_ ? OpenAsUser(path, open_flags, *identity_)
                                  : ::open(path.c_str(), open_flags));
    if (file.get() < 0) return nullptr;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    if (static_cast<std::size_t>(st.st_size) > kMaxExecutableSize) return nullptr;
    int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return nullptr;
    FileDescriptor image(::memfd_create("NerovikCore", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (image.get() < 0) return nullptr;
    return std::make_unique<LinuxPinnedExecutable>(path, std::move(file), std::move(image),
                                                   identity_);
  }

 private:
  std::optional<ChildIdentity> identity_;
};

}  // namespace

std::unique_ptr<Launcher> MakeSystemLauncher(std::optional<RunAs> run_as) {
  return std::make_unique<LinuxLauncher>(std::move(run_as));
}

std::optional<UserAccount> FindUserAccount(const std::string& name_or_uid) {
  if (name_or_uid.empty()) return std::nullopt;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (name_or_uid.find_first_not_of("0123456789") == std::string::npos && name_or_uid.size() <= 9) {
    ::getpwuid_r(static_cast<uid_t>(std::stoul(name_or_uid)), &entry, buffer.data(), buffer.size(),
                 &found);
  } else {
    ::getpwnam_r(name_or_uid.c_str(), &entry, buffer.data(), buffer.size(), &found);
  }
  if (found == nullptr) return std::nullopt;
  UserAccount account{found->pw_uid, found->pw_gid, {}};
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
      return std::nullopt;
    }
  }
  account.groups.assign(groups.begin(), groups.begin() + count);
  return account;
}

std::filesystem::path CurrentExecutablePath() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec);
}

}  // namespace platform::process

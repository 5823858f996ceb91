#pragma once
// Starting programs with a piped error output, for a service that may only run programs it has
// verified. A program is opened once and read through the handle that also starts it, so the
// bytes the caller checked are the bytes that run, whatever happens to the path meanwhile.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::process {

// One read: `size` bytes were read (0 at the end of the stream) unless `error` is set.
struct ReadResult {
  std::size_t size = 0;
  std::optional<std::string> error;
};

// A stream of bytes read in order, e.g. the read end of a child's error pipe.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to out.size() bytes. Interrupted reads are retried; a broken pipe reads as the end.
  virtual ReadResult Read(std::span<char> out) = 0;
};

// A process we started. Destroying it closes our handles and leaves the process running.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // Ends the process (exit code 1 on Windows, SIGKILL on Linux). An ended process is no error.
  virtual void Terminate() = 0;
  // Waits at most `limit` for the process to end; true once it has ended and been reaped.
  virtual bool WaitForExit(std::chrono::milliseconds limit) = 0;
  // The read end of the process's standard-error pipe; nullptr after the first call.
  virtual std::unique_ptr<ByteSource> TakeErrorOutput() = 0;
};

struct StartResult {
  std::unique_ptr<ChildProcess> process;  // set on success
  std::string error;                      // the failure text otherwise
};

// Environment changes for a child: a name mapped to its value, or to nullopt to remove it.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// An executable file held open from the first read until the process has been created.
class PinnedExecutable : public ByteSource {
 public:
  // Starts the content read so far as a new process with `args` after the program name, its
  // standard error on a new pipe, standard input and output inherited, the service's environment
  // with `env` applied. Fails unless the content has been read to its end.
  virtual StartResult Start(const std::vector<std::string>& args,
                            const EnvironmentChanges& env) = 0;
};

// Opens programs by path; the seam where tests put their double.
class Launcher {
 public:
  virtual ~Launcher() = default;
  // nullptr when `path` is not a regular file that can be opened for reading.
  virtual std::unique_ptr<PinnedExecutable> Open(const std::string& path) = 0;
};

// A user account as the kernel knows it.
struct UserAccount {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::vector<std::uint32_t> groups;  // every group of the user, the primary one included
};

// The account with this name, or with this uid written in decimal; nullopt when there is none.
// Linux only: on Windows always nullopt.
std::optional<UserAccount> FindUserAccount(const std::string& name_or_uid);

// Who a launcher opens and starts programs as.
struct RunAs {
  UserAccount user;
  // Linux capability numbers (CAP_NET_ADMIN is 12) that the started program keeps as ambient
  // capabilities; it gets no other.
  std::vector<int> capabilities;
};

// Without `run_as` programs are opened and started with the caller's own rights. With it, a
// program is opened with the user's rights (a file the user may not read is not opened) and
// started as the user with only the given capabilities; that needs root. Windows has no `run_as`:
// given one, its launcher opens nothing.
std::unique_ptr<Launcher> MakeSystemLauncher(std::optional<RunAs> run_as = std::nullopt);

// The path of the running program.
std::filesystem::path CurrentExecutablePath();

// Largest program we agree to read: bounds the memory and time a start request can cost.
inline constexpr std::size_t kMaxExecutableSize = std::size_t{512} << 20;

}  // namespace platform::process

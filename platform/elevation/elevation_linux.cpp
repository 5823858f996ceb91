// pkexec for elevation and `systemctl show` for service state, both started with an argument
// array through posix_spawnp: no shell sees any argument.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <thread>

#include "platform/elevation/elevation.h"

extern char** environ;

namespace platform::elevation {
namespace {

// pkexec's answers when the user dismissed the prompt (126) or was not authorised (127).
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;
// A service manager's answer is a few lines: more than this is not what we asked for.
constexpr std::size_t kMaxServiceAnswer = 64 * 1024;

struct Spawned {
  pid_t pid = -1;
  int stdout_fd = -1;  // when asked for
  std::string error;
};

Spawned SpawnProgram(const std::vector<std::string>& argv, bool capture_stdout) {
  std::vector<char*> raw;
  for (const auto& arg : argv)
    raw.push_back(const_cast<char*>(arg.c_str()));
  raw.push_back(nullptr);
  Spawned spawned;
  int pipe_fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (capture_stdout) {
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      spawned.error = std::string("cannot make a pipe: ") + std::strerror(errno);
      return spawned;
    }
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  }
  const int result = ::posix_spawnp(&spawned.pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (capture_stdout) ::close(pipe_fds[1]);
  if (result != 0) {
    if (capture_stdout) ::close(pipe_fds[0]);
    spawned.pid = -1;
    spawned.error = "cannot start " + argv[0] + ": " + std::strerror(result);
    return spawned;
  }
  spawned.stdout_fd = pipe_fds[0];
  return spawned;
}

// The exit code, or -1 when the program did not end normally.
int WaitForProgram(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadAll(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (out.size() < kMaxServiceAnswer) out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

class PkexecElevation : public Elevation {
 public:
  ElevatedRun Run(const std::string& program, const std::vector<std::string>& args,
                  Wait wait) override {
    std::vector<std::string> argv{"pkexec", program};
    argv.insert(argv.end(), args.begin(), args.end());
    Spawned spawned = SpawnProgram(argv, false);
    ElevatedRun run;
    if (spawned.pid < 0) {
      run.error = spawned.error;
      return run;
    }
    if (wait == Wait::forStart) {
      // Someone must reap it; the program's answer is not wanted.
      std::thread([pid = spawned.pid] { WaitForProgram(pid); }).detach();
      run.started = true;
      return run;
    }
    const int code = WaitForProgram(spawned.pid);
    if (code == kPkexecDismissed || code == kPkexecNotAuthorized) {
      run.error = "administrator rights were not granted";
      return run;
    }
    if (code < 0) {
      run.error = "pkexec ended abnormally";
      return run;
    }
    run.started = true;
    run.exit_code = code;
    return run;
  }

  ServiceState QueryService(const std::string& name) override {
    const std::string unit = name.find('.') == std::string::npos ? name + ".service" : name;
    Spawned spawned =
        SpawnProgram({"systemctl", "show", unit, "--property=LoadState,ActiveState"}, true);
    if (spawned.pid < 0) return ServiceState::none;
    const std::string answer = ReadAll(spawned.stdout_fd);
    if (WaitForProgram(spawned.pid) != 0) return ServiceState::none;
    std::string load_state;
    std::string active_state;
    std::istringstream lines(answer);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("LoadState=", 0) == 0) load_state = line.substr(10);
      if (line.rfind("ActiveState=", 0) == 0) active_state = line.substr(12);
    }
    if (load_state != "loaded") return ServiceState::none;
    return active_state == "active" ? ServiceState::running : ServiceState::present;
  }
};

}  // namespace

std::unique_ptr<Elevation> MakeSystemElevation() {
  return std::make_unique<PkexecElevation>();
}

}  // namespace platform::elevation

#pragma once
// A program started by a test (a real server to prove against), stopped when the object goes
// away: SIGTERM, then SIGKILL if it has not ended within two seconds. It is also killed when
// the thread that started it ends, so a crashed test leaves no server behind: start peers from
// the test's own thread (or one that lives as long as the peer).
#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace nerovik::testing {

struct PeerOptions {
  // Where the program's stdout and stderr go; empty keeps the test's own.
  std::string log_file;
  // Variables added to (or replacing those of) the test's environment.
  std::map<std::string, std::string> env;
};

class PeerProcess {
 public:
  PeerProcess() = default;
  // argv[0] is looked up with FindProgram. A failed start leaves Started() false.
  explicit PeerProcess(std::vector<std::string> argv, PeerOptions options = {});
  PeerProcess(PeerProcess&& other) noexcept;
  PeerProcess& operator=(PeerProcess&& other) noexcept;
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  ~PeerProcess();

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // True while the process has not exited.
  bool Running();
  // Waits until this process listens on TCP `port` of its network namespace. Unlike
  // WaitTcpListening it is not fooled by another program that took the port first (a port
  // handed out free can be taken by a parallel test before the peer binds it); false when the
  // limit passes or the process exits.
  bool WaitListening(uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Stops the process now (idempotent).
  void Stop();

 private:
  pid_t pid_ = -1;
};

// The full path of a program found in PATH or in /usr/sbin and /sbin (where Debian puts
// servers such as unbound, danted and sshd), or "" when it is not installed.
std::string FindProgram(const std::string& name);

// Runs a shell command and returns what it printed on stdout.
std::string Shell(const std::string& command);

}  // namespace nerovik::testing

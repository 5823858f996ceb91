#include "support/peer_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace nerovik::testing {

std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  path += ":/usr/sbin:/sbin:/usr/local/sbin";
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

PeerProcess::PeerProcess(std::vector<std::string> argv, PeerOptions options) {
  if (argv.empty()) return;
  const std::string program = FindProgram(argv[0]);
  if (program.empty()) return;
  std::vector<char*> args;
  for (auto& a : argv)
    args.push_back(a.data());
  args.push_back(nullptr);

  std::vector<std::string> env_storage;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('='));
    if (!options.env.count(key)) env_storage.push_back(entry);
  }
  for (const auto& [k, v] : options.env)
    env_storage.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_storage)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  // fork and exec rather than posix_spawn: the peer must die with the test process. A test
  // that crashes would otherwise leave it running, holding CTest's output pipe open, and CTest
  // would wait for it until its time-out. Only async-signal-safe calls run in the child.
  const int log_fd = options.log_file.empty()
                         ? -1
                         : open(options.log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // The child holds copies of the test's descriptors until it execs; the parent waits for that
  // (the write end of this pipe closes with them) so that no check sees the copies.
  int exec_sync[2] = {-1, -1};
  if (pipe2(exec_sync, O_CLOEXEC) != 0) exec_sync[0] = exec_sync[1] = -1;
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    setpgid(0, 0);  // its own process group, so a server that forks workers is stopped whole
    if (log_fd >= 0) {
      dup2(log_fd, 1);
      dup2(log_fd, 2);
    }
    // The test's own descriptors stay with the test: a peer holding one of its listeners would
    // keep the port busy after the test closed it, and would pass for its owner. They close
    // at exec, together with the sync pipe.
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) close_range(3, ~0U, 0);
    execve(program.c_str(), args.data(), envp.data());
    _exit(127);
  }
  if (log_fd >= 0) close(log_fd);
  if (exec_sync[1] >= 0) close(exec_sync[1]);
  if (exec_sync[0] >= 0) {
    char byte;
    if (pid_ > 0)
      while (read(exec_sync[0], &byte, 1) < 0 && errno == EINTR) {
      }
    close(exec_sync[0]);
  }
  if (pid_ < 0) pid_ = -1;
}

PeerProcess::PeerProcess(PeerProcess&& other) noexcept : pid_(other.pid_) {
  other.pid_ = -1;
}

PeerProcess& PeerProcess::operator=(PeerProcess&& other) noexcept {
  if (this != &other) {
    Stop();
    pid_ = other.pid_;
    other.pid_ = -1;
  }
  return *this;
}

PeerProcess::~PeerProcess() {
  Stop();
}

bool PeerProcess::Running() {
  if (pid_ <= 0) return false;
  return waitpid(pid_, nullptr, WNOHANG) == 0;
}

void PeerProcess::Stop() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGTERM);
  kill(pid_, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) != 0) {
      kill(-pid_, SIGKILL);  // workers left behind by the group leader
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  pclose(p);
  return out;
}

namespace {

// The inodes of the sockets listening on TCP `port`, from /proc/net/tcp and tcp6.
std::set<std::string> ListeningInodes(uint16_t port) {
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      const size_t colon = local.rfind(':');
      if (state != "0A" || colon == std::string::npos) continue;  // 0A: LISTEN
      if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) inodes.insert(inode);
    }
  }
  return inodes;
}

bool HoldsAnyOf(pid_t pid, const std::set<std::string>& inodes) {
  std::error_code ec;
  for (const auto& fd :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    // "socket:[12345]"
    if (target.size() > 9 && target.compare(0, 8, "socket:[") == 0 &&
        inodes.count(target.substr(8, target.size() - 9)))
      return true;
  }
  return false;
}

}  // namespace

bool PeerProcess::WaitListening(uint16_t port, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (Started() && Running()) {
    const std::set<std::string> inodes = ListeningInodes(port);
    if (!inodes.empty() && HoldsAnyOf(pid_, inodes)) return true;
    if (std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace nerovik::testing
